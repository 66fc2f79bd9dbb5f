// The live call coach: plain logic, no React, no network. See README.md for the contract.
export { normalize, matches, patternVariants, secondForm, isFinished, finishSentence, splitSentences, forms } from "./text";
export { compileCues, familyOf, type Cue, type CoachInput, type Hit, type Via, type HeldBackBy, type Lane, type CompileResult } from "./cues";
export { DEFAULT_POLICY, resolvePolicy, sourcePolicy, SOURCE_SETTINGS, SCRIPTED_POLICY, MONEY_MOMENT_LANES, COACH, type Policy, type PolicyOptions, type CallLanguage, type Role, type Source } from "./policy";
export { CALL_TYPES, ROLES, roleFor, laneForType, CallTypeDetector, RAPPORT_ALLOW, PAPERWORK_ALLOW_SELLING, type CallType, type Phase } from "./calltype";
export { detectMoney, CARD_ACCOUNT, type MoneyMention } from "./money";
export { isSpanish, readSpanish, spanishCardLine, SPANISH_DRAFT } from "./spanish";
export { removePhonePrompts, isPhonePrompt, rewriteSpoken } from "./prepare";
export { CueMatcher, isAccountCard, type SpeakerState, type Counters } from "./matcher";
export { createCoach, ProfileCoach, CorvinCoach, LiveCorvin, fallbackLine, type Coach, type CoachExtra, type TranscriptLine, type LiveCorvinOptions, type CorvinOptions } from "./coach";
export { ProfileEngine, profileConfig, profileReady, PROFILE_ENGINE_DEFAULT, findCareer, careerMap, sentenceWith, spanishProfileLine, type Pick } from "./profile";
export { corvinDataRule, GENERIC_REASONS, FULL_VIEW_ROLES } from "./datarule";
export { BUILT_IN_CARDS, SPANISH_CARD_LINES, CARD_EXAMPLES, CARD_FILES, demoCueMeta } from "./cards";
export { GUARDS } from "./data/guards";
export { TRUST_GROUPS } from "./data/trust";
export { MONEY_KINDS } from "./data/money";
export * from "./vocab";
export { parseEvalCall, replayInputs, scoreCall, totals, totalsByKind, report, type EvalCall, type CallScore, type Totals } from "./eval/eval";
export { evaluateCalls } from "./eval/run";
