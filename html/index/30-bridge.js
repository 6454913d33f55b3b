  // ---------- bridge calls ----------

  const api = () => window.quillet.api;

  // Every call goes through here: refusals are shown, and any overview that
  // comes back redraws the fences.
  async function call(name, ...args) {
    try {
      const r = await api()[name](...args);
      if (r && typeof r === "object") {
        if (r.overview) applyOverview(r.overview);
        if (r.ok === false && r.error && !r.cancelled) toast(String(r.error), true);
      }
      return r;
    } catch (err) {
      toast(t("failed", { err: err && err.message ? err.message : String(err) }), true);
      return null;
    }
  }
