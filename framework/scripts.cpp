#include "framework/scripts.h"

namespace kiv::framework {

const std::string& ipc_script() {
  static const std::string s = R"JS((function () {
  if (window.__KIV__) return;
  // Popups share their opener's content manager; pages opened by the app (sign-in) get no bridge.
  if (window.opener) return;
  var mh = window.webkit && window.webkit.messageHandlers;
  var h = mh && mh.kiv;
  if (!h) return;
  var listeners = new Map();
  var nextId = 1;
  function invoke(command, args) {
    var message = { cmd: String(command), args: args === undefined || args === null ? {} : args };
    // Rejections carry the shell's error text itself, not a wrapped Error.
    return h.postMessage(message).catch(function (e) {
      throw e && typeof e.message === 'string' ? e.message : e;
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
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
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
  return s;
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
