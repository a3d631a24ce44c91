// Starts the server the page is tested against, as a child process on 127.0.0.1.
//
// By default that is fake_runtime_server.py. VORL_WEB_TEST_SERVER names another program, such as a test host
// of the real runtime server serving the embedded files; it is started with "--port N" (0 for a free port),
// must print "listening <port>" on standard output once it accepts connections, and stop on SIGTERM.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..", "..");
export const webDir = join(repoRoot, "quon", "web");
export const distDir = join(webDir, "dist");

export const debianPython = "/usr/bin/python3";

function serverCommand() {
  if (process.env.VORL_WEB_TEST_SERVER) return [process.env.VORL_WEB_TEST_SERVER];
  return [debianPython, join(here, "fake_runtime_server.py"), "--root", distDir];
}

export function startRuntimeServer({ port = 0, timeoutMs = 15000 } = {}) {
  const [program, ...args] = serverCommand();
  const child = spawn(program, [...args, "--port", String(port)], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${program} did not report "listening" within ${timeoutMs} ms`));
    }, timeoutMs);
    child.once("error", reject);
    exited.then((code) => reject(new Error(`${program} exited with ${code} before listening`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^listening (\d+)$/.exec(line.trim());
      if (!match) return;
      clearTimeout(timer);
      resolve({
        port: Number(match[1]),
        origin: `http://127.0.0.1:${match[1]}`,
        async stop() {
          child.kill("SIGTERM");
          await exited;
        },
      });
    });
  });
}
