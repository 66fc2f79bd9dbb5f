/** A screen that is not built yet: its title and nothing else. */
export function Placeholder({ title }: { title: string }) {
  return (
    <main className="kiv-screen">
      <h1>{title}</h1>
    </main>
  );
}
