// Sign-in popups: the page's window.close() becomes a navigation to the sentinel close host, which
// the popup's navigation handler turns into a real close.
(function () {
  if (window.top !== window || !window.opener) return;
  var target = 'https://' + __SENTINEL_CLOSE_HOST__ + '/';
  window.close = function () { location.href = target; };
})();
