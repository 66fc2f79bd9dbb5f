import { tanstackRouter } from "@tanstack/router-plugin/vite";
import { defineConfig } from "vitest/config";

// Scripts go under one static script folder, fonts and images under /assets/: the shell's asset
// packer and the navigation rules rely on these two prefixes.
export default defineConfig({
  plugins: [
    tanstackRouter({
      target: "react",
      routesDirectory: "./app",
      generatedRouteTree: "./route-tree.gen.ts",
      quoteStyle: "double",
    }),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // One entry bundle is expected: the page is loaded from memory, never over a network.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      // React libraries mark their modules "use client"; that means nothing in a client-only bundle.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "static/js/web/[name]-[hash].js",
        chunkFileNames: "static/js/web/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
  },
});
