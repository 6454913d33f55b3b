  // ---------- assistant: conversation ----------

  const chat = $("chat");
  function addBubble(cls, text) {
    const b = el("div", "msg " + cls, text);
    chat.appendChild(b);
    chat.scrollTop = chat.scrollHeight;
    return b;
  }

  // The assistant's rules ask it to put the actions it proposes in a fenced
  // block tagged quillet-actions holding a JSON list of action records.
  const ACTION_BLOCK = /```[ \t]*quillet-actions[^\n]*\n([\s\S]*?)```/g;
  function parseReply(reply) {
    const text = String(reply == null ? "" : reply);
    const actions = [];
    let unreadable = false;
    for (const m of text.matchAll(ACTION_BLOCK)) {
      try {
        const v = JSON.parse(m[1]);
        if (Array.isArray(v)) actions.push(...v);
        else if (v && typeof v === "object" && Array.isArray(v.actions)) actions.push(...v.actions);
        else actions.push(v);
      } catch (_) {
        unreadable = true;
      }
    }
    const prose = text.replace(ACTION_BLOCK, "").replace(/\n{3,}/g, "\n\n").trim();
    return { prose, actions, unreadable };
  }

  function fenceRef(a) {
    if (!a || typeof a !== "object") return "";
    const ref = a.fence_id ? a.fence_id : a.fence;
    return ref == null ? "" : String(ref);
  }

  function resolveFence(ref) {
    if (!ref) return null;
    const fences = state.overview.fences;
    return fences.find((f) => f.id === ref) || fences.find((f) => f.title === ref) || null;
  }

  function describe(a) {
    if (!a || typeof a !== "object" || Array.isArray(a)) return { text: t("a_unknown", { type: JSON.stringify(a) }), detail: "" };
    const ref = fenceRef(a);
    const found = resolveFence(ref);
    const fence = found ? found.title : ref;
    const paths = (list) => (Array.isArray(list) ? list.map(String) : []);
    const addList = paths(a.paths).length ? paths(a.paths) : paths(a.items);
    switch (a.type) {
      case "fence_create": {
        let s = t("a_fence_create", { title: a.title == null ? "" : String(a.title) });
        if (addList.length) s += t("a_with_items", { n: addList.length });
        return { text: s, detail: addList.join("\n") };
      }
      case "fence_rename": return { text: t("a_fence_rename", { fence, title: a.title == null ? "" : String(a.title) }), detail: "" };
      case "fence_delete": return { text: t("a_fence_delete", { fence }), detail: "" };
      case "fence_set_color": return { text: t("a_fence_set_color", { fence, color: String(a.color) }), detail: "" };
      case "fence_set_opacity": return { text: t("a_fence_set_opacity", { fence, opacity: a.opacity == null ? 100 : String(a.opacity) }), detail: "" };
      case "fence_show": return { text: t("a_fence_show", { fence }), detail: "" };
      case "fence_hide": return { text: t("a_fence_hide", { fence }), detail: "" };
      case "fence_add_items": {
        const list = paths(a.paths);
        const mode = ["move", "copy", "reference"].includes(a.mode) ? a.mode : "move";
        return { text: t("a_fence_add_items", { n: list.length, fence, mode }), detail: list.join("\n") };
      }
      case "fence_remove_item": return { text: t("a_fence_remove_item", { fence, item: String(a.item_id) }), detail: "" };
      default: return { text: t("a_unknown", { type: String(a.type) }), detail: "" };
    }
  }

  async function applyAction(a) {
    // The same safeguard as the delete button: the fence's files go back to
    // the desktop before the fence itself is deleted.
    if (a && typeof a === "object" && a.type === "fence_delete") {
      const f = resolveFence(fenceRef(a));
      if (f && !(await emptyFence(f.id))) return { ok: false, error: t("failed", { err: "fence_remove_item" }) };
    }
    try {
      const r = await api().ai_apply_action(a);
      if (r && r.overview) applyOverview(r.overview);
      return r && typeof r === "object" ? r : { ok: false, error: String(r) };
    } catch (err) {
      return { ok: false, error: err && err.message ? err.message : String(err) };
    }
  }

  function renderActions(actions) {
    const box = el("div", "actions");
    const head = el("div", "actions-head");
    head.appendChild(el("span", "grow", t("actions_title")));
    const rows = actions.map((a, i) => {
      const row = el("div", "action");
      row.dataset.index = String(i);
      const what = el("div", "what");
      const d = describe(a);
      what.appendChild(el("div", "", d.text));
      if (d.detail) what.appendChild(el("div", "detail", d.detail));
      const result = el("div", "result");
      what.appendChild(result);
      const b = button(t("apply"), "small", () => run());
      b.dataset.action = "apply";
      row.append(what, b);
      let done = false, running = null;
      const run = () => {
        if (done) return Promise.resolve(true);
        if (running) return running;
        b.disabled = true;
        running = applyAction(a).then((r) => {
          running = null;
          if (r && r.ok) {
            done = true;
            result.className = "result ok";
            result.textContent = "✓ " + (r.message || t("applied"));
            b.textContent = t("applied");
          } else {
            result.className = "result fail";
            result.textContent = "✗ " + String((r && r.error) || "");
            b.textContent = t("retry");
            b.disabled = false;
          }
          return done;
        });
        return running;
      };
      return { row, run };
    });
    if (rows.length > 1) {
      const all = button(t("apply_all"), "primary small", async () => {
        all.disabled = true;
        for (const r of rows) await r.run();
        all.disabled = false;
      });
      all.dataset.action = "apply_all";
      head.appendChild(all);
    }
    box.appendChild(head);
    for (const r of rows) box.appendChild(r.row);
    chat.appendChild(box);
    chat.scrollTop = chat.scrollHeight;
  }

  function setBusy(busy) {
    state.busy = busy;
    $("send").hidden = busy;
    $("cancelSend").hidden = !busy;
    $("prompt").disabled = busy;
    const typing = chat.querySelector(".typing");
    if (busy && !typing) {
      const d = el("div", "typing");
      d.append(el("span"), el("span"), el("span"));
      chat.appendChild(d);
      chat.scrollTop = chat.scrollHeight;
    } else if (!busy && typing) typing.remove();
  }

  let chatGen = 0;
  async function send() {
    const text = $("prompt").value.trim();
    if (!text || state.busy) return;
    $("prompt").value = "";
    addBubble("user", text);
    const gen = chatGen;
    setBusy(true);
    const target = $("targetFence").value || null;
    let r;
    try {
      r = await api().claude_send(text, $("includeSnapshot").checked, target);
    } catch (err) {
      r = { ok: false, error: err && err.message ? err.message : String(err), reply: "" };
    }
    // A reply to a conversation the user has since replaced is dropped.
    if (gen !== chatGen) return;
    setBusy(false);
    if (!r || typeof r !== "object") { addBubble("error", String(r)); return; }
    if (r.cancelled) { addBubble("note", t("cancelled")); return; }
    if (!r.ok) { addBubble("error", String(r.error || "")); return; }
    const parsed = parseReply(r.reply);
    if (parsed.prose) addBubble("assistant", parsed.prose);
    if (parsed.unreadable) addBubble("error", t("actions_unreadable"));
    if (parsed.actions.length) renderActions(parsed.actions);
  }

  $("send").addEventListener("click", send);
  $("prompt").addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) { e.preventDefault(); send(); }
  });
  $("cancelSend").addEventListener("click", () => call("claude_reset_session"));
  $("newChat").addEventListener("click", async () => {
    chatGen++;
    setBusy(false);
    chat.replaceChildren();
    await call("claude_reset_session");
  });

  function renderTargetFences() {
    const sel = $("targetFence");
    const keep = sel.value;
    sel.replaceChildren(option("", t("any_fence"), !keep), ...state.overview.fences.map((f) => option(f.id, f.title || f.id, f.id === keep)));
  }
