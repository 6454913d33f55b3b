  // ---------- bridge calls ----------

  const FENCE_ID = document.querySelector('meta[name="quillet-fence-id"]').content;
  const api = () => window.quillet.api;

  // Every bridge call goes through here so that a refusal or a broken call is
  // shown to the user instead of vanishing.
  async function call(name, ...args) {
    try {
      const r = await api()[name](...args);
      if (r && typeof r === "object" && r.ok === false && r.error) toast(String(r.error));
      return r;
    } catch (err) {
      toast(t("failed", { err: err && err.message ? err.message : String(err) }));
      return null;
    }
  }
