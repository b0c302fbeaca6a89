// Lets the reader tick off ingredients as they get them ready, and counts them.
(function () {
  "use strict";
  var list = document.getElementById("ingredients");
  var count = document.getElementById("ready-count");
  if (!list || !count) {
    return;
  }
  var items = list.querySelectorAll("li");

  function update() {
    var ready = list.querySelectorAll("li.ready").length;
    count.textContent = ready + " of " + items.length + " ready";
  }

  list.addEventListener("click", function (event) {
    var item = event.target.closest("li");
    if (item) {
      item.classList.toggle("ready");
      update();
    }
  });
  update();
})();
