// Shows how long the recipe takes to read, at about 200 words a minute.
(function () {
  "use strict";
  var article = document.querySelector("article");
  var label = document.getElementById("reading-time");
  if (!article || !label) {
    return;
  }
  var words = article.textContent.trim().split(/\s+/).length;
  var minutes = Math.max(1, Math.round(words / 200));
  label.textContent = minutes + " min read";
})();
