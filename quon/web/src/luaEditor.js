// The CodeMirror setup shared by every tab: Lua highlighting, the basic editing set, completion and run keys.
import { basicSetup } from "codemirror";
import { autocompletion } from "@codemirror/autocomplete";
import { toggleComment } from "@codemirror/commands";
import { StreamLanguage } from "@codemirror/language";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { EditorState, Prec } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { luaCompletionSource } from "./completion.js";

const luaLanguage = StreamLanguage.define(lua);

const editorTheme = EditorView.theme({
  "&": { height: "100%", fontSize: "14px" },
  ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.5" },
  ".cm-tooltip-autocomplete": { fontFamily: "var(--mono)" },
});

// The code a run sends: the main selection, or the cursor's line when nothing is selected.
export function codeToRun(state, tabName) {
  const selection = state.selection.main;
  if (!selection.empty) {
    return { code: state.sliceDoc(selection.from, selection.to), filename: `${tabName}:selection` };
  }
  const line = state.doc.lineAt(selection.head);
  return { code: line.text, filename: `${tabName}:line:${line.number}` };
}

// onRun(view) runs the selection or line; requestCompletions as in luaCompletionSource.
export function makeEditorExtensions({ onRun, requestCompletions }) {
  return [
    basicSetup,
    luaLanguage,
    autocompletion({ override: [luaCompletionSource(requestCompletions)] }),
    // Ahead of the default keymap, which binds Mod-Enter to inserting a blank line.
    Prec.highest(
      keymap.of([
        { key: "Mod-Enter", run: (view) => (onRun(view), true), preventDefault: true },
        { key: "Mod-/", run: toggleComment, preventDefault: true },
      ]),
    ),
    editorTheme,
  ];
}

export function makeEditorState(doc, extensions) {
  return EditorState.create({ doc, extensions });
}
