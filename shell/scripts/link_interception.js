// Remote mode, main window: links to the outside world go to the default browser, by way of a
// new-window request that the shell's new-window handler hands to the opener.
(function () {
  if (window.top !== window) return;
  var own = __OWN_HOSTS__;
  var inside = __INSIDE_HOSTS__;
  var backendSuffix = __BACKEND_SUFFIX__;
  var storefront = __STOREFRONT_DOMAIN__;
  function storefrontSub(host) { return !!storefront && host.length > storefront.length + 1 && host.slice(-(storefront.length + 1)) === '.' + storefront; }
  function backendSub(host) { return !!backendSuffix && host.length > backendSuffix.length && host.slice(-backendSuffix.length) === backendSuffix; }
  var here = location.hostname.toLowerCase();
  if (own.indexOf(here) < 0 && !storefrontSub(here)) return;
  document.addEventListener('click', function (e) {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    var a = t && t.closest ? t.closest('a[href]') : null;
    if (!a) return;
    var url;
    try { url = new URL(a.getAttribute('href'), location.href); } catch (_) { return; }
    var host = url.hostname.toLowerCase();
    var outside = url.protocol === 'mailto:' ||
      (url.protocol === 'https:' && inside.indexOf(host) < 0 && !backendSub(host) && !storefrontSub(host));
    if (!outside) return;
    e.preventDefault();
    e.stopPropagation();
    window.open(url.href, '_blank');
  }, true);
})();
