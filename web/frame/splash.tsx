export function Splash() {
  return (
    <div className="kiv-center kiv-splash" aria-busy="true">
      <span className="kiv-wordmark">Kiv</span>
    </div>
  );
}
