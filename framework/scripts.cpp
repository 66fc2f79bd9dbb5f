#include "framework/scripts.h"

#include <nlohmann/json.hpp>

namespace kiv::framework {

namespace {
std::string fill_origin(std::string text, const std::string& origin) {
  // As a JSON string, so no origin text can break out of the script.
  const std::string key = "__KIV_ORIGIN__";
  std::string value = nlohmann::json(origin).dump();
  for (auto p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
    text.replace(p, key.size(), value);
  return text;
}
}  // namespace

// The page's half of the command channel. It talks only to the gate below, through window
// messages that the gate accepts from this very document; the message handler itself lives in the
// gate's private script world, out of reach of every page script.
std::string ipc_script(const std::string& origin) {
  static const std::string s = R"JS((function () {
  if (window.__KIV__) return;
  var ORIGIN = __KIV_ORIGIN__;
  // Only the top document of the app's own origin gets the bridge (not frames, popups or data: pages).
  if (window.top !== window || window.opener || location.origin !== ORIGIN) return;
  var listeners = new Map();
  var calls = new Map();
  var nextId = 1;
  var nextCall = 1;
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (e.source !== window || !d || typeof d !== 'object' || d.kivChannel !== 'reply') return;
    e.stopImmediatePropagation();
    var c = calls.get(d.id);
    if (!c) return;
    calls.delete(d.id);
    if (d.ok) c.resolve(d.value); else c.reject(d.error);
  });
  function invoke(command, args) {
    var id = nextCall++;
    var message = { kivChannel: 'call', id: id, cmd: String(command),
                    args: args === undefined || args === null ? {} : args };
    return new Promise(function (resolve, reject) {
      calls.set(id, { resolve: resolve, reject: reject });
      // Rejections carry the shell's error text itself, not a wrapped Error.
      try { window.postMessage(message, '/'); }
      catch (e) { calls.delete(id); reject(e && typeof e.message === 'string' ? e.message : String(e)); }
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var set = listeners.get(event);
    if (!set) { set = new Map(); listeners.set(event, set); }
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      var s = listeners.get(event);
      if (s) s.delete(id);
    });
  }
  function emit(event, payload) {
    return invoke('event.broadcast', { event: event, payload: payload === undefined ? null : payload });
  }
  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set.entries()).forEach(function (entry) {
      try { entry[1](payload); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__KIV__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, __emit: deliver }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";
  return fill_origin(s, origin);
}

// The gate: runs in a private script world of the top document only, where the native message
// handler is visible. It passes on calls that this same document posted to itself and nothing
// else: a frame, a popup or another origin posting here is ignored.
std::string ipc_gate_script(const std::string& origin) {
  static const std::string s = R"JS((function () {
  var ORIGIN = __KIV_ORIGIN__;
  if (window.top !== window || location.origin !== ORIGIN) return;
  var mh = window.webkit && window.webkit.messageHandlers;
  var h = mh && mh.kiv;
  if (!h) return;
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (!d || typeof d !== 'object' || d.kivChannel !== 'call') return;
    if (e.source !== window || e.origin !== ORIGIN) return;
    var id = d.id;
    function answer(ok, value) {
      var m = { kivChannel: 'reply', id: id, ok: ok };
      if (ok) m.value = value; else m.error = value;
      window.postMessage(m, '/');
    }
    var sent;
    // The program arms only its main window's documents; elsewhere (popups) this is refused.
    try { sent = h.postMessage({ cmd: String(d.cmd), args: d.args, token: window.__kivToken || '' }); }
    catch (err) { answer(false, String(err)); return; }
    sent.then(function (v) { answer(true, v === undefined ? null : v); },
              function (err) { answer(false, err && typeof err.message === 'string' ? err.message : String(err)); });
  });
})();)JS";
  return fill_origin(s, origin);
}

std::string event_script(const std::string& origin, const std::string& event_json, const std::string& payload_json) {
  // Only a document of the app's origin hears events; a data: page in the window defining its own
  // __KIV__ must not.
  std::string o = nlohmann::json(origin).dump();
  return "(function(){if(window.top===window&&location.origin===" + o +
         "&&window.__KIV__)window.__KIV__.__emit(" + event_json + "," + payload_json + ");})();";
}

const std::string& opener_click_script() {
  static const std::string s = R"JS((function () {
  if (window.__KIV_OPENER__) return;
  Object.defineProperty(window, '__KIV_OPENER__', { value: true });
  var mh = window.webkit && window.webkit.messageHandlers;
  if (!mh || !mh.kivopen) return;
  // Bubble phase on window: the page's own handlers run first and may cancel the click.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    var a = t && t.closest ? t.closest('a[href]') : null;
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.getAttribute('href'), document.baseURI); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    mh.kivopen.postMessage(url.href);
  });
})();)JS";
  return s;
}

}  // namespace kiv::framework
