#include "lib/bridge_script.h"

namespace quillfen::shell {

std::string_view BridgePageScript() {
  return R"JS((() => {
  if (window.__QUILLFEN__) return;
  let next = 0;
  const pending = new Map();
  const listeners = new Map();
  document.addEventListener('__quillfen_reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (!m.ok) { p.reject(m.value); return; }
    try { p.resolve(JSON.parse(m.value)); } catch (_) { p.reject('命令答复不是合法的 JSON'); }
  });
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = ++next;
        pending.set(id, { resolve, reject });
        const detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? null : args });
        document.dispatchEvent(new CustomEvent('__quillfen_call', { detail }));
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => { const s = listeners.get(event); if (s) s.delete(handler); };
    },
    __emit(event, payload) {
      const s = listeners.get(event);
      if (!s) return;
      for (const h of [...s]) {
        try { h({ event, payload }); } catch (err) { console.error(err); }
      }
    },
  };
  Object.defineProperty(window, '__QUILLFEN__', { value: Object.freeze(api) });
})();)JS";
}

std::string_view ExternalLinkScript() {
  // On the window in the bubbling phase, so a click the page handled itself arrives marked.
  return R"JS((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.target instanceof Element ? e.target : e.target && e.target.parentElement;
    const link = start && start.closest('a[href]');
    if (!link || typeof link.href !== 'string' || link.href === '') return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch (_) { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    window.__QUILLFEN__.invoke('plugin:opener|open_url', { url: url.href })
        .catch((err) => console.error(err));
  });
})();)JS";
}

std::string_view BridgeRelayScript() {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.quillfen;
  if (!handler) return;
  document.addEventListener('__quillfen_call', (e) => {
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    const answer = (ok, value) => document.dispatchEvent(
        new CustomEvent('__quillfen_reply', { detail: JSON.stringify({ id, ok, value }) }));
    handler.postMessage(text).then(
        (value) => answer(true, value),
        (err) => answer(false, String(err && err.message !== undefined ? err.message : err)));
  });
})();)JS";
}

std::string DumpForPage(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string DumpForPage(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string EventScript(std::string_view event, const nlohmann::json& payload) {
  // Read as JSON, not as a script's object literal: there a member "__proto__" (an agent's
  // argument, say) would replace the object's prototype instead of being a member.
  return "window.__QUILLFEN__ && window.__QUILLFEN__.__emit(" +
         DumpForPage(nlohmann::json(std::string(event))) + ", JSON.parse(" +
         DumpForPage(nlohmann::json(DumpForPage(payload))) + "));";
}

}  // namespace quillfen::shell
