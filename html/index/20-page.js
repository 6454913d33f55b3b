  // ---------- page state and helpers ----------

  const state = {
    lang: "en", seq: 0, overview: { seq: 0, fences: [], all_hidden: false }, wallpaper: null, view: "fences",
    busy: false, notices: null, noticeSel: -1, aiState: null, models: null, editingFence: null,
  };

  const $ = (id) => document.getElementById(id);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function button(label, cls, onClick) {
    const b = el("button", "btn" + (cls ? " " + cls : ""), label);
    b.type = "button";
    if (onClick) b.addEventListener("click", onClick);
    return b;
  }

  let toastTimer = 0;
  function toast(message, isError) {
    const box = $("toast");
    box.textContent = message;
    box.className = isError ? "error" : "";
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.hidden = true; }, 5000);
  }

  function isColour(c) { return typeof c === "string" && /^#[0-9A-Fa-f]{6}$/.test(c); }
  function isImage(uri) { return typeof uri === "string" && uri.startsWith("data:image/"); }

  function option(value, label, selected) {
    const o = document.createElement("option");
    o.value = value;
    o.textContent = label;
    if (selected) o.selected = true;
    return o;
  }
