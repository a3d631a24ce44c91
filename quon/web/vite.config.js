import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { vorlAssets } from "./build/vorlAssets.js";

// The output is embedded into the plug-in file by file, so it stays one script, one style sheet and a fixed set
// of named files; only the script and the style sheet carry content hashes (they are served as immutable).
export default defineConfig({
  plugins: [react(), vorlAssets()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
  },
});
