// Stands in until the project library arrives.
export function HomePage() {
  return <div className="home-placeholder" data-page="home" />;
}
