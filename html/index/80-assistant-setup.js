  // ---------- assistant: readiness and backend ----------

  async function refreshAi() {
    const s = await call("claude_ai_state");
    if (s && typeof s === "object") state.aiState = s;
    renderSetup();
  }

  function renderSetup() {
    const box = $("setup");
    const s = state.aiState;
    if (!s || s.ready) { box.replaceChildren(); return; }
    if (s.session_dismissed) {
      const line = el("div", "card");
      line.style.display = "flex"; line.style.alignItems = "center"; line.style.gap = "12px";
      line.appendChild(el("span", "grow muted", t("not_set_up")));
      line.appendChild(button(t("set_up"), "small", async () => { await call("reset_ai_setup"); refreshAi(); }));
      box.replaceChildren(line);
      return;
    }
    const card = el("div", "card setup");
    card.appendChild(el("h2", "", t("setup_title")));
    card.appendChild(el("div", "muted", t("setup_text")));
    const s1 = el("div", "step" + (s.installed ? " done" : ""));
    s1.appendChild(el("span", "num", s.installed ? "✓" : "1"));
    s1.appendChild(el("span", "label", t("step_install")));
    if (!s.installed) {
      const b = button(t("install"), "primary small", async () => {
        b.disabled = true;
        b.textContent = t("installing");
        const r = await call("install_claude_code");
        if (!r || !r.ok) toast(t("install_failed"), true);
        refreshAi();
      });
      b.dataset.action = "install";
      s1.appendChild(b);
    }
    const s2 = el("div", "step" + (s.has_backend ? " done" : ""));
    s2.appendChild(el("span", "num", s.has_backend ? "✓" : "2"));
    s2.appendChild(el("span", "label", t("step_signin")));
    if (!s.has_backend) {
      const signin = button(t("signin"), "small" + (s.installed ? " primary" : ""), async () => {
        const r = await call("start_claude_login");
        if (r && r.ok) toast(t("signin_started"));
        else if (r && r.error === "claude_not_installed") toast(t("not_installed"), true);
      });
      signin.dataset.action = "signin";
      signin.disabled = !s.installed;
      const ds = button(t("use_deepseek"), "small", async () => {
        await call("set_claude_provider", "deepseek");
        if ($("backend").open) await loadBackend();
        else $("backend").open = true;
        $("dsKey").focus();
      });
      ds.dataset.action = "use_deepseek";
      s2.append(signin, ds);
    }
    const row = el("div", "composer-row");
    row.style.marginTop = "8px";
    const check = button(t("check"), "small", refreshAi);
    check.dataset.action = "check";
    const dismiss = button(t("not_now"), "small", async () => { await call("dismiss_ai_setup"); refreshAi(); });
    dismiss.dataset.action = "dismiss";
    row.append(check, dismiss);
    card.append(s1, s2, row);
    box.replaceChildren(card);
  }

  function showProvider(provider) {
    for (const n of document.querySelectorAll(".claude-only")) n.hidden = provider !== "claude";
    for (const n of document.querySelectorAll(".deepseek-only")) n.hidden = provider !== "deepseek";
    $("customModelBox").hidden = provider !== "claude" || $("model").value !== "__custom";
  }

  async function loadBackend() {
    const m = await call("claude_get_models");
    if (!m || typeof m !== "object") return;
    state.models = m;
    $("provider").value = m.provider === "deepseek" ? "deepseek" : "claude";
    const builtin = Array.isArray(m.builtin) ? m.builtin : [];
    const model = $("model");
    model.replaceChildren(...builtin.map((b) => option(b.id, b.kind === "alias" ? b.id + " (latest " + b.family + ")" : b.id, b.id === m.current)));
    model.appendChild(option("__custom", t("custom"), !!m.is_custom));
    if (m.is_custom) $("customModel").value = m.current || "";
    const levels = Array.isArray(m.effort_levels) ? m.effort_levels : [];
    $("effort").replaceChildren(...levels.map((l) => option(l, TEXT.en["effort_" + l] ? t("effort_" + l) : l, l === m.effort)));
    showProvider($("provider").value);
    if ($("provider").value === "deepseek") loadDeepseek();
    loadCliStatus();
  }

  // The version query runs the command-line program, so it is made only when
  // the backend section is opened.
  async function loadCliStatus() {
    const st = await call("claude_status");
    if (!st || typeof st !== "object") return;
    const lines = [];
    if (st.version) lines.push("Claude Code " + st.version + (st.exe ? " · " + st.exe : ""));
    if (st.hint) lines.push(String(st.hint));
    $("cliStatus").textContent = lines.join("\n");
  }

  async function loadDeepseek() {
    const c = await call("claude_get_deepseek_credentials");
    if (c && typeof c.api_key === "string" && document.activeElement !== $("dsKey")) $("dsKey").value = c.api_key;
    const r = await call("claude_get_deepseek_models");
    const models = r && Array.isArray(r.models) ? r.models : [];
    const current = r && typeof r.current === "string" ? r.current : "";
    const sel = $("dsModel");
    sel.replaceChildren(option("", t("ds_default"), !current), ...models.map((id) => option(id, id, id === current)));
    if (current && !models.includes(current)) sel.appendChild(option(current, current, true));
  }

  $("provider").addEventListener("change", async () => {
    const r = await call("set_claude_provider", $("provider").value);
    const p = r && r.provider === "deepseek" ? "deepseek" : "claude";
    $("provider").value = p;
    showProvider(p);
    if (p === "deepseek") loadDeepseek();
    refreshAi();
  });
  $("model").addEventListener("change", () => {
    showProvider($("provider").value);
    if ($("model").value === "__custom") { $("customModel").focus(); return; }
    call("set_claude_model", $("model").value);
  });
  $("customModel").addEventListener("change", () => {
    const v = $("customModel").value.trim();
    if (v) call("set_claude_model", v);
  });
  $("effort").addEventListener("change", () => call("set_claude_effort", $("effort").value));
  $("saveApiKey").addEventListener("click", async () => {
    const r = await call("set_claude_api_key", $("apiKey").value.trim());
    if (r && r.ok) { $("apiKey").value = ""; toast(t("saved")); refreshAi(); }
  });
  $("saveDsKey").addEventListener("click", async () => {
    const r = await call("set_claude_deepseek_credentials", $("dsKey").value.trim());
    if (r && r.ok) { toast(t("saved")); loadDeepseek(); refreshAi(); }
  });
  $("dsModel").addEventListener("change", () => call("set_claude_deepseek_model", $("dsModel").value));
  $("backend").addEventListener("toggle", () => { if ($("backend").open) loadBackend(); });
