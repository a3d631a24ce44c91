// The web editor in headless chromium against a runtime server (the fake one unless VORL_WEB_TEST_SERVER says
// otherwise, see runtimeServer.mjs). Run with: node tests/quon/web/editor.test.mjs
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distDir, startRuntimeServer, webDir } from "./runtimeServer.mjs";

const chromiumPath = process.env.VORL_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.log(`SKIPPED: no chromium at ${chromiumPath}; the web editor's browser tests need Debian's chromium`);
  process.exit(0);
}
if (!existsSync(join(distDir, "index.html"))) {
  throw new Error(`${distDir} holds no build: run scripts/build-web.sh first`);
}
const { chromium } = createRequire(join(webDir, "package.json"))("playwright-core");

const chromiumArgs = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
// Generous: on a loaded two-core CI machine chromium can take seconds to start and lay out the page.
const waitMs = 20000;
const artifactsDir = process.env.VORL_WEB_TEST_ARTIFACTS ?? tmpdir();

// Seen from inside the page: every text the badge shows, and how many sockets were made and closed.
function watchPage() {
  window.__badgeHistory = [];
  window.__sockets = { created: 0, closed: 0 };
  const NativeWebSocket = window.WebSocket;
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      window.__sockets.created++;
      this.addEventListener("close", () => window.__sockets.closed++);
    }
  };
  new MutationObserver(() => {
    const text = document.querySelector(".badge")?.textContent;
    if (text && window.__badgeHistory.at(-1) !== text) window.__badgeHistory.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function until(condition, what) {
  const deadline = Date.now() + waitMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

let context;
let userDataDir;

async function openEditor(server, { fakeClock = false } = {}) {
  const page = await context.newPage();
  const sent = [];
  const errors = [];
  page.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(JSON.parse(frame.payload))));
  page.on("pageerror", (error) => errors.push(`uncaught: ${error.message}`));
  page.on("console", (message) => message.type() === "error" && errors.push(`console: ${message.text()}`));
  page.on("requestfailed", (request) => errors.push(`request failed: ${request.url()}`));
  await page.addInitScript(watchPage);
  if (fakeClock) await page.clock.install();
  await page.goto(`${server.origin}/`);
  await badge(page, "connected");
  return { page, sent, errors };
}

const badge = (page, text) => page.locator(".badge", { hasText: new RegExp(`^${text}$`) }).waitFor({ timeout: waitMs });

const consoleEntry = (page, level, text) =>
  page.locator(`.console-entry[data-level="${level}"] .console-text`, { hasText: text }).first().waitFor({ timeout: waitMs });

async function replaceDocument(page, text) {
  await page.locator(".cm-content").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  if (text !== "") await page.keyboard.insertText(text);
}

const lastSent = (sent, type) => sent.filter((message) => message.type === type).at(-1);

before(async () => {
  userDataDir = mkdtempSync(join(tmpdir(), "vorl-chromium-"));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 1280, height: 800 },
  });
});

after(async () => {
  await context?.close();
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

describe("web editor", () => {
  let server;
  let editor;

  before(async () => {
    server = await startRuntimeServer();
    editor = await openEditor(server);
  });

  after(async () => {
    await editor?.page.close();
    await server?.stop();
  });

  test("loads with its header and the getting-started tab, and connects", async () => {
    const { page, sent } = editor;
    assert.deepEqual(await page.evaluate(() => window.__badgeHistory), ["connecting", "connected"]);
    assert.equal(await page.locator("h1").textContent(), "VORL");
    await page.getByText("live coding for vorl").waitFor();
    await page.getByRole("button", { name: "Reset VM" }).waitFor();
    await page.getByRole("button", { name: "Clear Console" }).waitFor();
    assert.deepEqual(await page.getByRole("tab").allTextContents(), ["getting-started.lua"]);
    assert.match(await page.locator(".cm-content").textContent(), /o\.create.*clock\.run.*metro\.start/);
    assert.deepEqual(sent[0], { type: "hello", protocolVersion: "1", clientName: "vorl-web" });
    await page.screenshot({ path: join(artifactsDir, "web-editor.png") });
  });

  test("Ctrl+Enter runs the line under the cursor and the console shows the command and its output", async () => {
    const { page, sent } = editor;
    await replaceDocument(page, 'x = 1\nprint("hi")\ny = 2');
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "stdout", /^hi$/);
    await consoleEntry(page, "command", /^> print\("hi"\)$/);
    const run = lastSent(sent, "run_segment");
    assert.equal(run.code, 'print("hi")');
    assert.equal(run.filename, "getting-started.lua:line:2");
    assert.match(run.requestId, /^req_\d+_[0-9a-z]{6}$/);
    assert.equal(await page.locator(".cm-content").textContent(), 'x = 1print("hi")y = 2', "the run key inserts nothing");
  });

  test("a new tab runs its selection, and a failing line shows the runtime's error", async () => {
    const { page, sent } = editor;
    await page.getByRole("button", { name: "new file" }).click();
    const name = await page.locator('[role="tab"][aria-selected="true"]').textContent();
    assert.match(name, /^script\d+\.lua$/);
    assert.match(await page.locator(".cm-content").textContent(), /^-- script\d+\.luaprint\(/);

    await replaceDocument(page, 'print("first")\nprint("second")');
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "stdout", /^second$/);
    await page.locator('.console-entry[data-level="command"] summary', { hasText: /^> print\("first"\)$/ }).waitFor({ timeout: waitMs });
    assert.deepEqual(
      { code: lastSent(sent, "run_segment").code, filename: lastSent(sent, "run_segment").filename },
      { code: 'print("first")\nprint("second")', filename: `${name}:selection` },
    );

    await replaceDocument(page, 'error("boom")');
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "error", `[string "${name}:line:1"]:1: boom`);

    await page.keyboard.press("Control+/");
    assert.equal(await page.locator(".cm-content").textContent(), '-- error("boom")');
  });

  test("closing the last tab is refused with a note", async () => {
    const { page } = editor;
    while ((await page.getByRole("tab").count()) > 1) {
      await page.locator(".tab-close").last().click();
    }
    await page.locator(".tab-close").click();
    await consoleEntry(page, "info", "last tab cannot be closed");
    assert.equal(await page.getByRole("tab").count(), 1);
  });

  test("Reset VM starts a fresh Lua state and Clear Console empties the console", async () => {
    const { page } = editor;
    await replaceDocument(page, "x = 7");
    await page.keyboard.press("Control+Enter");
    await replaceDocument(page, "print(x)");
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "stdout", /^7$/);
    await page.getByRole("button", { name: "Reset VM" }).click();
    await page.getByRole("button", { name: "Run Selection" }).click();
    await consoleEntry(page, "stdout", /^nil$/);

    await page.getByRole("button", { name: "hide console" }).click();
    assert.equal(await page.locator(".console-entry").count(), 0, "a folded console shows no entries");
    await page.getByRole("button", { name: "show console" }).click();
    assert.ok((await page.locator(".console-entry").count()) > 0, "unfolding keeps the entries");

    await page.getByRole("button", { name: "Clear Console" }).click();
    assert.equal(await page.locator(".console-entry").count(), 0);
  });

  test("a flood of output keeps the newest 1000 console lines in view", async () => {
    const { page } = editor;
    await replaceDocument(page, 'for i = 1, 1500 do print("line " .. i) end');
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "stdout", /^line 1500$/);
    assert.equal(await page.locator(".console-entry").count(), 1000);
    assert.equal(await page.locator(".console-entry .console-text").first().textContent(), "line 501");
    const atEnd = await page.locator(".console-entries").evaluate((list) => list.scrollHeight - list.scrollTop - list.clientHeight < 2);
    assert.ok(atEnd, "the console shows its newest line");
    await page.getByRole("button", { name: "Clear Console" }).click();
  });

  test("completion offers the runtime's names, with the cursor column counted in UTF-8 bytes", async () => {
    const { page, sent } = editor;
    const options = page.locator(".cm-tooltip-autocomplete li");
    const cases = [
      { before: "", typed: "o.pl", offered: "play", kind: "function", cursor: { line: 1, column: 5 } },
      { before: 's = "ééé" ', typed: "o.cr", offered: "create", kind: "function", cursor: { line: 1, column: 18 } },
      { before: 'local p = o\ns = "ééé" ', typed: "p.cr", offered: "create", kind: "function", cursor: { line: 2, column: 18 } },
      { before: "", typed: "mat", offered: "math", kind: "class", cursor: { line: 1, column: 4 } },
    ];
    for (const { before, typed, offered, kind, cursor } of cases) {
      await replaceDocument(page, before);
      await page.keyboard.type(typed);
      await options.filter({ hasText: new RegExp(`^${offered}`) }).first().waitFor({ timeout: waitMs });
      const request = lastSent(sent, "completion_request");
      assert.deepEqual({ cursor: request.cursor, maxItems: request.maxItems }, { cursor, maxItems: 64 }, typed);
      assert.equal(request.code, before + typed);
      assert.equal(await options.filter({ hasText: new RegExp(`^${offered}`) }).first().locator(`.cm-completionIcon-${kind}`).count(), 1);
      await page.keyboard.press("Escape");
    }

    await replaceDocument(page, "");
    await page.keyboard.type("whi");
    await options.filter({ hasText: /^while/ }).waitFor({ timeout: waitMs });
    await page.keyboard.press("Escape");
  });

  test("a page from another origin cannot reach the runtime", async () => {
    const { page } = editor;
    const foreign = createServer((request, response) => {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(`<!doctype html><script>
        window.events = [];
        const socket = new WebSocket("ws://127.0.0.1:${server.port}/");
        socket.onopen = () => { events.push("open"); socket.send(JSON.stringify({ type: "run_segment", requestId: "x", code: 'print("foreign")' })); };
        socket.onerror = () => events.push("error");
        socket.onclose = () => events.push("close");
      </script>`);
    });
    await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
    try {
      const foreignPage = await context.newPage();
      await foreignPage.goto(`http://127.0.0.1:${foreign.address().port}/`);
      await foreignPage.waitForFunction(() => window.events.includes("close"), null, { timeout: waitMs });
      assert.ok(!(await foreignPage.evaluate(() => window.events)).includes("open"));
      await foreignPage.close();
    } finally {
      foreign.close();
    }
    // Requests are answered in order, so once this output is in, anything the foreign page caused would be too.
    await replaceDocument(page, 'print("own page")');
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "stdout", /^own page$/);
    assert.equal(await page.locator(".console-entry", { hasText: "foreign" }).count(), 0);
  });

  test("the page served as localhost connects too", async () => {
    const page = await context.newPage();
    await page.goto(`http://localhost:${server.port}/`);
    await badge(page, "connected");
    await page.close();
  });

  test("the runtime's HTTP answers", async () => {
    const script = readdirSync(join(distDir, "assets")).find((name) => name.endsWith(".js"));
    const index = readFileSync(join(distDir, "index.html"));
    const html = { status: 200, type: "text/html; charset=utf-8", cache: "no-cache", body: index };
    const missing = { status: 404, type: "text/plain; charset=utf-8", cache: null, body: Buffer.from("not found") };
    const immutable = "public, max-age=604800, immutable";
    const cases = [
      ["GET", "/", html],
      ["GET", "/index.html", html],
      ["GET", "/loops/3", html],
      ["GET", "/fonts/", html],
      ["POST", "/index.html", html],
      ["HEAD", "/index.html", { ...html, body: Buffer.alloc(0) }],
      ["GET", "/missing.png", missing],
      ["GET", "/x.y/z.js", missing],
      ["GET", "/INDEX.HTML", missing],
      ["GET", `/assets/${script}?v=1`, missing],
      ["GET", `/assets/${script}`, { status: 200, type: "text/javascript; charset=utf-8", cache: immutable, body: readFileSync(join(distDir, "assets", script)) }],
      ["GET", "/fonts/JetBrainsMono-Bold.woff2", { status: 200, type: "font/woff2", cache: immutable, body: readFileSync(join(distDir, "fonts", "JetBrainsMono-Bold.woff2")) }],
    ];
    for (const [method, path, expected] of cases) {
      const response = await fetch(`${server.origin}${path}`, { method });
      const body = Buffer.from(await response.arrayBuffer());
      assert.deepEqual(
        { status: response.status, type: response.headers.get("content-type"), cache: response.headers.get("cache-control"), same: body.equals(expected.body) },
        { status: expected.status, type: expected.type, cache: expected.cache, same: true },
        `${method} ${path}`,
      );
    }
  });

  test("the page loaded every file it names and raised no error", async () => {
    const { page, errors } = editor;
    const missing = await page.evaluate(async () => {
      const names = [...document.querySelectorAll("link[href], meta[content^='/']")].map((e) => e.getAttribute("href") ?? e.getAttribute("content"));
      const manifest = await (await fetch("/manifest.json")).json();
      const fonts = ["Regular", "Medium", "Bold"].map((weight) => `/fonts/JetBrainsMono-${weight}.woff2`);
      const all = [...names, ...manifest.icons.map((icon) => icon.src), ...fonts];
      const statuses = await Promise.all(all.map(async (name) => [name, (await fetch(name)).status]));
      return statuses.filter(([, status]) => status !== 200);
    });
    assert.deepEqual(missing, []);
    const fontStates = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((face) => face.family.includes("JetBrains Mono")).map((face) => `${face.weight} ${face.status}`);
    });
    assert.deepEqual(fontStates.sort(), ["400 loaded", "500 loaded", "700 loaded"], "the page uses all three weights of its typeface");
    assert.deepEqual(errors, []);
  });
});

describe("reconnection", () => {
  let server;

  after(async () => {
    await server?.stop();
  });

  test("the page shows disconnected, tries again 1200 ms after the server goes away and reconnects", async () => {
    server = await startRuntimeServer();
    const { page, sent } = await openEditor(server, { fakeClock: true });
    await page.clock.pauseAt(Date.now() + 1000);
    await server.stop();
    await badge(page, "disconnected");
    const created = await page.evaluate(() => window.__sockets.created);

    await replaceDocument(page, 'print("while away")');
    await page.keyboard.press("Control+Enter");
    await consoleEntry(page, "error", "runtime is disconnected");
    assert.equal(lastSent(sent, "run_segment"), undefined);

    await page.clock.runFor(1199);
    assert.equal(await page.evaluate(() => window.__sockets.created), created);
    await page.clock.runFor(1);
    assert.equal(await page.evaluate(() => window.__sockets.created), created + 1);
    await until(async () => (await page.evaluate(() => window.__sockets.closed)) === created + 1, "the refused attempt");

    server = await startRuntimeServer({ port: server.port });
    await page.clock.runFor(1200);
    await badge(page, "connected");
    assert.deepEqual(await page.evaluate(() => window.__badgeHistory), ["connecting", "connected", "disconnected", "connected"]);
    await page.close();
  });
});
