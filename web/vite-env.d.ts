/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KIV_BACKEND_URL?: string;
  readonly VITE_KIV_BACKEND_KEY?: string;
  readonly VITE_KIV_ORIGIN?: string;
  readonly VITE_KIV_GOOGLE_CLIENT_ID?: string;
  readonly VITE_KIV_SERVER_FETCH?: string;
  readonly VITE_KIV_STANDIN_PORT?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
