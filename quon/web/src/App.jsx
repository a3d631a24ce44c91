import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { EditorView } from "@codemirror/view";
import gettingStarted from "./gettingStarted.lua?raw";
import { codeToRun, makeEditorExtensions, makeEditorState } from "./luaEditor.js";
import { RuntimeConnection, makeRequestId, runtimeSocketUrl } from "./runtimeConnection.js";

// A runaway metro can print thousands of lines a second; older entries go so the page stays responsive.
const maxConsoleEntries = 1000;

const twoDigits = (n) => String(n).padStart(2, "0");
const clockText = (date) => `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`;

// Entries never change once made, so a new line renders only itself.
const ConsoleEntry = memo(function ConsoleEntry({ entry }) {
  const [firstLine, ...rest] = entry.text.split("\n");
  const hidden = [...rest, ...(entry.detail ? [entry.detail] : [])];
  const more = hidden.length > 0 ? hidden.join("\n") : null;
  return (
    <li className={`console-entry level-${entry.level}`} data-level={entry.level}>
      <span className="console-time">{clockText(entry.time)}</span>
      {more === null ? (
        <pre className="console-text">{entry.level === "command" ? `> ${firstLine}` : entry.text}</pre>
      ) : (
        <details className="console-text">
          <summary>{entry.level === "command" ? `> ${firstLine}` : firstLine}</summary>
          <pre>{more}</pre>
        </details>
      )}
    </li>
  );
});

export default function App() {
  const [status, setStatus] = useState("connecting");
  const [entries, setEntries] = useState([]);
  const [consoleOpen, setConsoleOpen] = useState(true);
  const [tabs, setTabs] = useState([{ id: 1, name: "getting-started.lua" }]);
  const [activeId, setActiveId] = useState(1);

  const connection = useRef(null);
  const pendingCompletions = useRef(new Map());
  const view = useRef(null);
  const editorHost = useRef(null);
  const tabStates = useRef(new Map());
  const activeTab = useRef(tabs[0]);
  const nextScriptNumber = useRef(2);
  const nextEntryId = useRef(1);
  const consoleList = useRef(null);

  const addEntry = useCallback((level, text, detail = null) => {
    const entry = { id: nextEntryId.current++, time: new Date(), level, text: String(text), detail };
    setEntries((old) => [...old.slice(Math.max(0, old.length - maxConsoleEntries + 1)), entry]);
  }, []);

  const settleCompletion = useCallback((requestId, items) => {
    const pending = pendingCompletions.current.get(requestId);
    if (pending === undefined) return;
    pendingCompletions.current.delete(requestId);
    pending(items);
  }, []);

  const send = useCallback(
    (message) => {
      if (connection.current?.send(message)) return true;
      addEntry("error", "runtime is disconnected: request not sent");
      return false;
    },
    [addEntry],
  );

  useEffect(() => {
    const runtime = new RuntimeConnection(runtimeSocketUrl(window.location), {
      onStatus: (state) => {
        setStatus(state);
        if (state === "disconnected") {
          for (const requestId of [...pendingCompletions.current.keys()]) settleCompletion(requestId, []);
        }
      },
      onMessage: (message) => {
        switch (message.type) {
          case "console":
            addEntry(message.stream ?? "info", message.text ?? "");
            break;
          case "error":
            if (typeof message.requestId === "string") settleCompletion(message.requestId, []);
            addEntry("error", message.message ?? "error", message.traceback ?? null);
            break;
          case "completion_response":
            settleCompletion(message.requestId, Array.isArray(message.items) ? message.items : []);
            break;
          default:
            break; // hello_ack, pong, status and result need nothing
        }
      },
    });
    connection.current = runtime;
    runtime.open();
    return () => runtime.close();
  }, [addEntry, settleCompletion]);

  const run = useCallback(
    (editorView) => {
      const { code, filename } = codeToRun(editorView.state, activeTab.current.name);
      addEntry("command", code);
      send({ type: "run_segment", requestId: makeRequestId(), code, filename });
    },
    [addEntry, send],
  );

  // Resolves with the runtime's items, or with none when the runtime is away, refuses or the editor gives up.
  const requestCompletions = useCallback(
    ({ code, line, column, maxItems }, context) => {
      if (!connection.current?.isOpen()) return Promise.resolve([]);
      const requestId = makeRequestId();
      return new Promise((resolve) => {
        pendingCompletions.current.set(requestId, resolve);
        context.addEventListener("abort", () => settleCompletion(requestId, []));
        const filename = activeTab.current.name;
        connection.current.send({ type: "completion_request", requestId, code, filename, maxItems, cursor: { line, column } });
      });
    },
    [settleCompletion],
  );

  // One editor view for all tabs; each tab keeps its own state (text, undo history, selection).
  const extensions = useRef(null);
  useLayoutEffect(() => {
    extensions.current = makeEditorExtensions({ onRun: run, requestCompletions });
    const state = makeEditorState(gettingStarted, extensions.current);
    tabStates.current.set(1, state);
    view.current = new EditorView({ state, parent: editorHost.current });
    view.current.focus();
    return () => {
      view.current.destroy();
      view.current = null;
    };
  }, [run, requestCompletions]);

  const switchTo = useCallback((tab) => {
    if (view.current === null) return;
    tabStates.current.set(activeTab.current.id, view.current.state);
    activeTab.current = tab;
    setActiveId(tab.id);
    view.current.setState(tabStates.current.get(tab.id));
    view.current.focus();
  }, []);

  const newFile = () => {
    const number = nextScriptNumber.current++;
    const tab = { id: number, name: `script${number}.lua` };
    const doc = `-- ${tab.name}\nprint("hello from ${tab.name}")\n`;
    tabStates.current.set(tab.id, makeEditorState(doc, extensions.current));
    setTabs((old) => [...old, tab]);
    switchTo(tab);
  };

  const closeTab = (tab) => {
    if (tabs.length === 1) {
      addEntry("info", "the last tab cannot be closed");
      return;
    }
    const index = tabs.findIndex((t) => t.id === tab.id);
    const remaining = tabs.filter((t) => t.id !== tab.id);
    if (tab.id === activeTab.current.id) switchTo(remaining[Math.min(index, remaining.length - 1)]);
    tabStates.current.delete(tab.id);
    setTabs(remaining);
  };

  const resetVm = () => send({ type: "reset_vm", requestId: makeRequestId() });

  // New output keeps the console at its end, unless the user has scrolled up to read older lines.
  const followOutput = useRef(true);
  const onConsoleScroll = () => {
    const list = consoleList.current;
    followOutput.current = list.scrollHeight - list.scrollTop - list.clientHeight < 24;
  };
  useLayoutEffect(() => {
    const list = consoleList.current;
    if (list !== null && followOutput.current) list.scrollTop = list.scrollHeight;
  }, [entries, consoleOpen]);

  return (
    <div className="app">
      <header className="header">
        <div className="brand">
          <h1>VORL</h1>
          <span className="tagline">live coding for vorl</span>
        </div>
        <div className="header-actions">
          <button type="button" onClick={resetVm}>Reset VM</button>
          <button type="button" onClick={() => setEntries([])}>Clear Console</button>
          <span className={`badge badge-${status}`} role="status" aria-label="connection">{status}</span>
        </div>
      </header>
      <main className={consoleOpen ? "workspace" : "workspace console-folded"}>
        <section className="editor-pane">
          <div className="tab-bar">
            <div className="tabs" role="tablist">
              {tabs.map((tab) => (
                <div key={tab.id} className={tab.id === activeId ? "tab active" : "tab"}>
                  <button type="button" role="tab" aria-selected={tab.id === activeId} className="tab-name" onClick={() => switchTo(tab)}>
                    {tab.name}
                  </button>
                  <button type="button" className="tab-close" aria-label={`close ${tab.name}`} onClick={() => closeTab(tab)}>
                    ×
                  </button>
                </div>
              ))}
              <button type="button" className="tab-new" aria-label="new file" onClick={newFile}>+</button>
            </div>
            <button type="button" className="run" onClick={() => view.current && run(view.current)}>Run Selection</button>
          </div>
          <div className="editor" ref={editorHost} />
        </section>
        <aside className="console" aria-label="console">
          <div className="console-header">
            {consoleOpen && <span>Console</span>}
            <button
              type="button"
              className="console-fold"
              aria-label={consoleOpen ? "hide console" : "show console"}
              onClick={() => setConsoleOpen((open) => !open)}
            >
              {consoleOpen ? "Hide" : "Console"}
            </button>
          </div>
          {consoleOpen && (
            <ol className="console-entries" ref={consoleList} onScroll={onConsoleScroll}>
              {entries.map((entry) => (
                <ConsoleEntry key={entry.id} entry={entry} />
              ))}
            </ol>
          )}
        </aside>
      </main>
    </div>
  );
}
