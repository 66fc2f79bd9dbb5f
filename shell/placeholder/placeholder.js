// Stand-in page until the web application is built: shows that the shell bridge answers.
(function () {
  var status = document.getElementById('status');
  if (!window.__KIV__) { status.textContent = 'Running outside the desktop shell.'; return; }
  window.__KIV__.invoke('app.version', {}).then(function (v) {
    status.textContent = 'Kiv Desk ' + v + ' is running. The web application has not been built yet.';
  }, function (e) { status.textContent = 'Shell error: ' + e; });
})();
