import { tanstackRouter } from "@tanstack/router-plugin/vite";
import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vitest/config";

// The Google client id has one source, ../config/google_client.json, which the shell compiles in
// too; a build may still give its own through the environment.
const googleClient = JSON.parse(readFileSync(new URL("../config/google_client.json", import.meta.url), "utf8"));
process.env.VITE_KIV_GOOGLE_CLIENT_ID ??= String(googleClient.iosClientId ?? "");

// The Latin faces of the first screen are asked for with the page itself, not once the styles that
// name them have been applied.
const FIRST_SCREEN_FACES = /^assets\/(inter-latin-(400|500|600)|instrument-sans-latin-600|fraunces-latin-600)-normal-[^/]*\.woff2$/;

function preloadFirstScreenFonts(): Plugin {
  return {
    name: "kiv-preload-fonts",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        return Object.keys(ctx.bundle ?? {})
          .filter((f) => FIRST_SCREEN_FACES.test(f))
          .sort()
          .map((f) => ({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: "", href: `/${f}` },
            injectTo: "head" as const,
          }));
      },
    },
  };
}

// Scripts go under one static script folder, fonts and images under /assets/: the shell's asset
// packer and the navigation rules rely on these two prefixes.
export default defineConfig({
  plugins: [
    tanstackRouter({
      target: "react",
      routesDirectory: "./app",
      generatedRouteTree: "./route-tree.gen.ts",
      quoteStyle: "double",
      // Each route's screen is its own chunk, loaded when the route is first shown.
      autoCodeSplitting: true,
    }),
    preloadFirstScreenFonts(),
  ],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The first screen loads only its own chunks; the rest (other screens, the coach) load later.
    chunkSizeWarningLimit: 1024,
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
