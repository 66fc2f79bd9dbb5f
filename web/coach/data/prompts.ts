// Automated phone prompts (menus, recording notices, hold messages, dead numbers), English and
// Spanish. A sentence of at most 45 words matching one is not the client talking.

export const PHONE_PROMPTS: readonly RegExp[] = [
  /\b(press|push|dial)\s+(\d|one|two|three|four|five|six|seven|eight|nine|zero|pound|star)\b/i,
  /\bsay or press\b/i,
  /\b(para|for)\s+(espa[nñ]ol|english|ingl[eé]s)\b/i,
  /\b(oprima|marque|presione)\b/i,
  /\b(call|conversation)\s+(may|will|might)\s+be\s+(monitored|recorded)\b/i,
  /\bllamada\s+(puede|podr[ií]a)\s+ser\s+grabada\b/i,
  /\bfor quality (assurance|and training)\b/i,
  /\bplease (hold|stay on the line)\b/i,
  /\byour call is important\b/i,
  /\b(all of )?our (agents|representatives) are (currently )?(busy|assisting)\b/i,
  /\bin the order (it was|they were) received\b/i,
  /\b(no longer in service|not a working number|has been disconnected|cannot be completed as dialed)\b/i,
  /\b(ya no est[aá] en servicio|no es un n[uú]mero v[aá]lido|por favor espere)\b/i,
];
