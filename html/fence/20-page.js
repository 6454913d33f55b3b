  // ---------- page state and helpers ----------

  const state = {
    fence: null, lang: "en", loadToken: 0, selected: new Set(), focusId: null, anchorId: null,
    menuOpen: false, editing: false, pos: null, lastRoutedScroll: 0,
  };

  const $ = (id) => document.getElementById(id);
  const panel = $("panel"), bar = $("bar"), grid = $("grid"), menu = $("menu");

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  let toastTimer = 0;
  function toast(message) {
    const box = $("toast");
    box.textContent = message;
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, 4000);
  }
