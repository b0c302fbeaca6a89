// A plain external script.
window.marks.push("plain");
