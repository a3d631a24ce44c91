// Completion of the word before the cursor: the page's own Lua words, then the names the runtime knows.
import { snippetCompletion } from "@codemirror/autocomplete";

const wordBeforeCursor = /[A-Za-z0-9_.:]+$/;

const luaKeywords = [
  "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "goto", "if", "in",
  "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
];

const pageItems = [
  ...luaKeywords.map((label) => ({ label, type: "keyword" })),
  snippetCompletion("for i = ${1:1}, ${2:4} do\n\t${}\nend", { label: "for", detail: "numeric loop", type: "text" }),
  snippetCompletion("for ${1:k}, ${2:v} in pairs(${3:t}) do\n\t${}\nend", { label: "forp", detail: "pairs loop", type: "text" }),
  snippetCompletion("function ${1:name}(${2})\n\t${}\nend", { label: "function", detail: "definition", type: "text" }),
  snippetCompletion("clock.run(function()\n\twhile true do\n\t\tclock.sync(${1:1})\n\t\t${}\n\tend\nend)", {
    label: "clock.run", detail: "clocked loop", type: "text",
  }),
  snippetCompletion("metro.event.tick = function(i, stage)\n\t${}\nend", { label: "metro.event.tick", detail: "metro handler", type: "text" }),
];

const runtimeKinds = { function: "function", module: "class" };
const maxRuntimeItems = 64;

// The runtime counts the cursor column in bytes of the line, the editor in UTF-16 units.
export function utf8Column(lineTextBeforeCursor) {
  return new TextEncoder().encode(lineTextBeforeCursor).length + 1;
}

// Word before the cursor and where its last part (after the last "." or ":") starts.
export function splitWord(textBeforeCursor) {
  const match = wordBeforeCursor.exec(textBeforeCursor);
  const word = match ? match[0] : "";
  const separator = Math.max(word.lastIndexOf("."), word.lastIndexOf(":"));
  return { word, memberStart: separator + 1, member: word.slice(separator + 1), hasSeparator: separator >= 0 };
}

// requestCompletions(request, context) → Promise of the runtime's items ([] when it cannot answer).
export function luaCompletionSource(requestCompletions) {
  return async (context) => {
    const line = context.state.doc.lineAt(context.pos);
    const before = line.text.slice(0, context.pos - line.from);
    const { word, memberStart, member, hasSeparator } = splitWord(before);
    if (word === "" && !context.explicit) return null;
    const from = context.pos - word.length + memberStart;

    // Keywords and snippets make no sense as members of a table.
    const options = hasSeparator ? [] : pageItems.filter((item) => item.label.startsWith(member));
    const runtimeItems = await requestCompletions({
      code: context.state.doc.toString(),
      line: line.number,
      column: utf8Column(before),
      maxItems: maxRuntimeItems,
    }, context);
    if (context.aborted) return null;
    const labels = new Set(options.map((item) => item.label));
    for (const item of runtimeItems) {
      if (typeof item?.label !== "string" || labels.has(item.label)) continue;
      labels.add(item.label);
      options.push({ label: item.label, type: runtimeKinds[item.kind] ?? "variable", detail: item.detail || undefined });
    }
    // A full answer holds every match, so further letters can filter it here; a cut one must be asked again.
    return runtimeItems.length < maxRuntimeItems ? { from, options, validFor: /^[A-Za-z0-9_]*$/ } : { from, options };
  };
}
