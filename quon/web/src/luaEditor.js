// The CodeMirror setup shared by every tab: Lua highlighting, the basic editing set, completion and run keys.
import { basicSetup } from "codemirror";
import { autocompletion } from "@codemirror/autocomplete";
import { toggleComment } from "@codemirror/commands";
import { HighlightStyle, StreamLanguage, syntaxHighlighting } from "@codemirror/language";
import { lua } from "@codemirror/legacy-modes/mode/lua";
import { EditorState, Prec } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { luaCompletionSource } from "./completion.js";

const luaLanguage = StreamLanguage.define(lua);

const editorTheme = EditorView.theme(
  {
    "&": { height: "100%", fontSize: "14px", color: "var(--foreground)", backgroundColor: "var(--panel)" },
    ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.5" },
    ".cm-content": { caretColor: "var(--accent)" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--accent)" },
    ".cm-gutters": { backgroundColor: "var(--panel)", color: "var(--muted)", borderRight: "1px solid var(--outline)" },
    ".cm-activeLine": { backgroundColor: "#ffffff0a" },
    ".cm-activeLineGutter": { backgroundColor: "#ffffff0a", color: "var(--foreground)" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, ::selection": {
      backgroundColor: "#e86a3340",
    },
    ".cm-matchingBracket, &.cm-focused .cm-matchingBracket": { backgroundColor: "#e86a3333", outline: "none" },
    ".cm-tooltip": { backgroundColor: "var(--background)", border: "1px solid var(--outline)" },
    ".cm-tooltip-autocomplete": { fontFamily: "var(--mono)" },
    ".cm-tooltip-autocomplete ul li[aria-selected]": { backgroundColor: "var(--accent)", color: "var(--background)" },
  },
  { dark: true },
);

const luaHighlighting = HighlightStyle.define([
  { tag: tags.keyword, color: "#c792ea" },
  { tag: [tags.string, tags.special(tags.string)], color: "#c3e88d" },
  { tag: [tags.number, tags.bool, tags.null, tags.atom], color: "#f78c6c" },
  { tag: tags.comment, color: "#6b7280", fontStyle: "italic" },
  { tag: [tags.standard(tags.variableName), tags.function(tags.variableName)], color: "#82aaff" },
  { tag: tags.operator, color: "#89ddff" },
  { tag: tags.invalid, color: "#ff5f56" },
]);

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
    syntaxHighlighting(luaHighlighting),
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
