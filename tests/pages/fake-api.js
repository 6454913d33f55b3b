// A stand-in for the program behind window.quillet.api, injected before the
// page's own script runs (as the hosts inject the real bridge). It records
// every call and answers with records shaped like the program's. Tests swap
// single answers through window.__fake.handlers.
(function () {
  "use strict";
  const fx = window.__fixture || {};
  const calls = [];
  let seq = 0;
  const clone = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
  const fences = () => fx.fences || [];
  const byId = (id) => fences().find((f) => f.id === id);

  function overview() {
    const list = fences().map((f) => ({
      id: f.id, title: f.title, color: f.color, opacity: f.opacity, radius: f.radius,
      hidden: !!f.hidden, rolled: !!f.rolled, x: f.x, y: f.y, w: f.w, h: f.h,
      count: (f.items || []).length, missing: (f.items || []).filter((i) => i.missing).length,
    }));
    return { seq: ++seq, fences: list, all_hidden: list.length > 0 && list.every((f) => f.hidden) };
  }

  function pageRecord(f) {
    return {
      id: f.id, title: f.title, color: f.color, opacity: f.opacity, radius: f.radius, rolled: !!f.rolled,
      x: f.x, y: f.y, title_h: 40, lang: fx.lang || "en",
      items: (f.items || []).map((i) => ({ id: i.id, name: i.name, type: i.type, path: i.path, icon: i.icon, missing: !!i.missing })),
    };
  }

  const notFound = { ok: false, error: "Fence not found" };
  const changed = (extra) => Object.assign({ ok: true }, extra || {}, { overview: overview() });
  const withFence = (id, fn) => { const f = byId(id); return f ? fn(f) : notFound; };

  const handlers = {
    fence_get: (id) => withFence(id, (f) => ({ ok: true, fence: pageRecord(f) })),
    get_overview_state: () => overview(),
    get_initial_state: () => ({ language: fx.lang || "en", data_path: "/home/ana/.local/share/Vantrel/Quillet" }),
    get_images: () => fx.images || { logo: "", logo_ico: "", gear: "" },
    get_wallpaper: () => fx.wallpaper || { data: "", w: 1920, h: 1080 },
    get_autostart: () => ({ enabled: true }),
    get_recovery_notes: () => ({ ok: true, notes: fx.recoveryNotes || [] }),
    set_autostart: (on) => ({ ok: true, enabled: !!on }),
    set_language: (lang) => {
      fx.lang = lang === "zh-Hant" ? "zh-Hant" : "en";
      return { ok: true, language: fx.lang };
    },
    fence_create: () => changed({ id: "0000abcd", title: "New Fence" }),
    fence_rename: (id, title) => withFence(id, (f) => { f.title = String(title || "").trim() || "New Fence"; return changed({ title: f.title }); }),
    fence_delete: (id) => withFence(id, (f) => { fx.fences = fences().filter((g) => g !== f); return changed({ title: f.title }); }),
    fence_show: (id) => withFence(id, (f) => { f.hidden = false; return changed(); }),
    fence_hide: (id) => withFence(id, (f) => { f.hidden = true; return changed(); }),
    fence_request_hide: (id) => withFence(id, (f) => { f.hidden = true; return changed(); }),
    fence_toggle_rolled: (id) => withFence(id, (f) => { f.rolled = !f.rolled; return { ok: true, rolled: f.rolled }; }),
    fence_set_color: (id, c) => withFence(id, (f) => { f.color = c; return changed({ color: c }); }),
    fence_set_opacity: (id, v) => withFence(id, (f) => { f.opacity = v; return changed({ opacity: v }); }),
    fence_set_radius: (id, v) => withFence(id, (f) => { f.radius = v; return changed({ radius: v }); }),
    fence_remove_item: (id, itemId) => withFence(id, (f) => { f.items = (f.items || []).filter((i) => i.id !== itemId); return changed(); }),
    item_delete: (id, itemId) => withFence(id, (f) => { f.items = (f.items || []).filter((i) => i.id !== itemId); return changed(); }),
    item_rename: (id, itemId, name) => withFence(id, (f) => { const i = (f.items || []).find((x) => x.id === itemId); if (!i) return { ok: false, error: "Item not found" }; i.name = name; return { ok: true }; }),
    fence_add_dropped: (id, files) => withFence(id, () => changed({ added: (files || []).length })),
    fence_paste: (id) => withFence(id, () => changed({ added: 0 })),
    fence_drag_begin: () => ({ ok: true }),
    fence_move_update: () => ({ ok: true }),
    fence_resize_update: () => ({ ok: true }),
    fence_drag_end: () => ({ ok: true }),
    fence_menu_opened: () => true,
    fence_menu_closed: () => true,
    get_third_party_licenses: () => ({ items: fx.licenses || [] }),
    claude_ai_state: () => fx.ai || { installed: true, logged_in: true, has_deepseek_settings: false, has_backend: true, ready: true, session_dismissed: false },
    claude_get_models: () => ({
      current: "claude-sonnet-4-6", default: "claude-sonnet-4-6", is_custom: false, effort: "medium",
      builtin: [
        { id: "claude-opus-4-8", family: "opus", version: "4.8", kind: "pinned" },
        { id: "claude-sonnet-4-6", family: "sonnet", version: "4.6", kind: "pinned" },
        { id: "sonnet", family: "sonnet", version: "latest", kind: "alias" },
      ],
      effort_levels: ["low", "medium", "high", "xhigh", "max"], provider: fx.provider || "claude",
      has_custom_settings: false, custom_settings_path: "/tmp/deepseek-settings.json",
    }),
    claude_get_deepseek_credentials: () => ({ api_key: "", base_url: "", model: "", path: "/tmp/deepseek-settings.json", exists: false }),
    claude_get_deepseek_models: () => ({ ok: true, models: ["deepseek-chat", "deepseek-reasoner"], current: "", source: "fallback" }),
    set_claude_provider: (v) => { fx.provider = v === "deepseek" ? "deepseek" : "claude"; return { ok: true, provider: fx.provider }; },
    set_claude_model: (v) => ({ ok: true, model: v, is_custom: false }),
    set_claude_effort: (v) => ({ ok: true, effort: v }),
    claude_status: () => ({ installed: true, logged_in: false, provider: "claude", has_deepseek_settings: false, version: "2.1.4 (Claude Code)", model: "claude-sonnet-4-6", exe: "/usr/local/bin/claude", hint: "Not signed in to Claude Code. Please run `claude` in a terminal and follow the browser flow to sign in." }),
    claude_send: () => ({ ok: true, error: "", reply: "Done." }),
    claude_reset_session: () => true,
    ai_apply_action: (a) => changed({ message: "Fence updated" }),
  };

  const api = new Proxy({}, {
    get: (_, name) => (typeof name !== "string" ? undefined : (...args) => {
      calls.push({ name, args: clone(args) });
      const h = handlers[name];
      return Promise.resolve().then(() => (h ? h(...args) : { ok: true }));
    }),
  });
  window.__fake = { calls, handlers, fixture: fx, overview };
  window.quillet = Object.freeze({ api });
})();
