// Its tag has defer and spreads its attributes over two lines.
window.marks.push("multi-line");
