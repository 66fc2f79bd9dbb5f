import { createCoachSource } from "./coach-source";
import type { NotetakerEnv } from "./env";
import { defaultPoints } from "./points";
import type { AdoptOptions } from "./recovery";

/** What taking back a call the engine is still recording needs: the member's settings for it. */
export const adoptOptions = (env: NotetakerEnv): AdoptOptions => ({
  api: env.api,
  userId: env.userId,
  language: env.language,
  coaching: env.coaching,
  coach: () => createCoachSource({ role: env.role, view: env.view, callLanguage: env.language }),
  points: () => defaultPoints(null),
});
