// Adds the files that are not part of the module graph to the build: the icons, drawn here, and the three
// weights of the editor's typeface, copied under fixed names that the style sheet refers to.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { drawIcon, encodeIco, pngIcons } from "./icons.js";

const require = createRequire(import.meta.url);

const fontWeights = { Regular: 400, Medium: 500, Bold: 700 };

function fontFile(weight) {
  const fontsource = dirname(require.resolve("@fontsource/jetbrains-mono/package.json"));
  return readFileSync(join(fontsource, "files", `jetbrains-mono-latin-${weight}-normal.woff2`));
}

export function vorlAssets() {
  return {
    name: "vorl-assets",
    apply: "build",
    generateBundle() {
      for (const [name, weight] of Object.entries(fontWeights)) {
        this.emitFile({ type: "asset", fileName: `fonts/JetBrainsMono-${name}.woff2`, source: fontFile(weight) });
      }
      for (const [fileName, size] of Object.entries(pngIcons)) {
        this.emitFile({ type: "asset", fileName, source: drawIcon(size) });
      }
      this.emitFile({ type: "asset", fileName: "favicon.ico", source: encodeIco([16, 32, 48]) });
    },
  };
}
