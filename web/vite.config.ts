import { tanstackRouter } from "@tanstack/router-plugin/vite";
import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The Google client id has one source, ../config/google_client.json, which the shell compiles in
// too; a build may still give its own through the environment.
const googleClient = JSON.parse(readFileSync(new URL("../config/google_client.json", import.meta.url), "utf8"));
process.env.VITE_KIV_GOOGLE_CLIENT_ID ??= String(googleClient.iosClientId ?? "");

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
