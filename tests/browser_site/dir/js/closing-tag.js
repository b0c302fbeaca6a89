// A closing script tag inside a string literal must not end the inlined element.
var closingTag = "</script>";
if (closingTag.length === 9 && closingTag.charAt(1) === "/") {
  window.marks.push("closing-tag");
}
