import { defineConfig } from "vite";

// A Node build of the coach for the command-line tools (web/bin/coach-replay): the same modules and
// card files the page bundles, as one ES module in dist-tools/.
export default defineConfig({
  build: {
    outDir: "dist-tools",
    emptyOutDir: true,
    target: "node18",
    minify: false,
    lib: {
      entry: "coach/index.ts",
      formats: ["es"],
      fileName: () => "coach.mjs",
    },
  },
});
