// Spanish: the words that mark a sentence as Spanish, and the key phrases rewritten to English so the
// English cards match. Matching is on normalised text (accents kept, apostrophes dropped).

export const SPANISH_EXPLICIT: readonly string[] = [
  "en espanol", "en español", "no hablo", "hablo espanol", "hablo español", "habla ingles", "habla inglés", "habla espanol",
  "habla español", "hablas ingles", "hablas inglés", "puede hablar en", "solo espanol", "solo español", "no entiendo ingles", "no entiendo inglés",
];

export const SPANISH_STRONG: readonly string[] = [
  "tengo", "tenemos", "estoy", "estamos", "pero", "jubilado", "jubilada", "jubilados", "trabajo", "trabajaba", "dinero", "ahorros",
  "esposo", "esposa", "hija", "hijo", "hijos", "necesito", "quiero", "puedo", "llamar", "llamada", "ahora", "gracias", "usted", "bueno",
  "también", "tambien", "porque", "cuando", "donde", "dónde", "cuánto", "cuanto", "cuenta", "pensión", "seguro",
  "mucho", "poco", "años", "anos", "mañana", "manana", "hablar", "sí", "está", "esta", "muy", "señor", "senor", "señora", "senora",
  "llámeme", "llameme", "después", "despues", "ocupado", "ocupada", "manejando", "retiro", "jubilación", "jubilacion",
  // everyday words of a short Spanish sentence that English never uses on its own
  "pensé", "pense", "creo", "sé", "sabe", "sabemos", "ustedes", "nosotros", "nuestro", "nuestra", "nuestros", "trabajar", "trabajando",
  "trabajé", "ahorrar", "ahorrando", "pagar", "sobre", "tiene", "tienen", "tenía", "tenia", "hacer", "hace", "hago", "puede", "pueden",
  "podemos", "necesitamos", "quiere", "queremos", "entonces", "ahorita", "todavía", "todavia", "siempre", "nunca", "algo", "eso", "esto",
  "qué", "cómo", "cuál", "cuándo", "quién", "verdad", "hablo", "hablamos", "vivimos", "familia", "hermano", "hermana", "mamá", "papá",
  "dijo", "oiga", "voy", "vamos", "están", "estaba", "aquí", "ahí", "más", "hipoteca", "seguros", "cuesta", "mejor",
  "mismo", "cosa", "cosas", "tiempo", "ayuda", "gusta", "interesa", "preocupa", "miedo", "muero", "muera",
];
/** "soy" counts unless an English word follows that makes it "soy milk" and the like. */
export const SOY_NOT_BEFORE: readonly string[] = ["milk", "sauce", "beans", "bean", "protein", "latte", "candle", "candles", "based", "free"];
/**
 * Weak words count only toward the Spanish share of a sentence: articles and little words, and words
 * English speakers also say ("nada", "solo", "era", "casa" in "Casa Grande").
 */
export const SPANISH_WEAK: readonly string[] = [
  "yo", "mi", "el", "la", "que", "por", "para", "los", "las", "un", "una", "de", "del", "con", "es", "lo", "le", "y", "en", "su", "si",
  "nada", "solo", "era", "casa",
];
/** Words common to both languages that never count either way. */
export const SHARED_WORDS: readonly string[] = ["no", "a", "me", "se", "son", "real", "plan", "total", "final", "hospital", "doctor"];

/** Spanish key phrases and their English reading (where two start at the same word, the longer wins). */
export const SPANISH_REWRITES: readonly (readonly [string, string])[] = [
  ["cuatro cero uno k", "401k"], ["cuatro cero uno ka", "401k"], ["cuatrocientos uno k", "401k"], ["cuatro cero uno", "401k"],
  ["cuatro cero tres b", "403b"], ["cuatro cero tres", "403b"], ["cuatrocientos tres b", "403b"],
  ["cuatro cinco siete", "457"],
  ["certificado de depósito", "cd"], ["certificado de deposito", "cd"],
  ["cuenta de ahorros", "savings account"], ["en el banco", "in the bank"], ["en ahorros", "in savings"],
  ["seguro social", "social security"], ["seguro de vida", "life insurance"],
  ["mi pensión", "my pension"], ["mi pension", "my pension"], ["una pensión pequeña", "a small pension"], ["una pension pequena", "a small pension"],
  ["pensión pequeña", "small pension"], ["pension pequena", "small pension"], ["pensión del sindicato", "union pension"], ["pension del sindicato", "union pension"],
  ["pensión", "pension"], ["pensiones", "pensions"],
  ["mi cd", "my cd"], ["en un cd", "in a cd"], ["mi dinero", "my money"], ["nuestro dinero", "our money"], ["mis cuentas", "my accounts"],
  ["mi anualidad", "my annuity"], ["una anualidad", "an annuity"], ["anualidad", "annuity"],
  ["mi asesor", "my advisor"], ["mi asesor financiero", "my financial advisor"],
  ["puede llamarme", "can you call me back"], ["me puede llamar", "can you call me back"], ["llámeme más tarde", "can you call me back"], ["llameme mas tarde", "can you call me back"],
  ["estoy manejando", "im driving right now"], ["estoy jubilado", "im retired"], ["estoy jubilada", "im retired"], ["estamos jubilados", "we are retired"],
  ["hablar con mi esposa", "talk to my wife"], ["hablar con mi esposo", "talk to my husband"], ["consultarlo con mi", "run it by my"],
  ["mándeme algo", "send me something"], ["mandeme algo", "send me something"], ["envíeme la información", "email me the details"], ["envieme la informacion", "email me the details"],
  ["ya tengo seguro de vida", "i already have life insurance"], ["ya tengo un seguro de vida", "i already have life insurance"],
  ["claro por qué no", "sure why not"], ["claro por que no", "sure why not"], ["estaría abierto", "id be open"], ["estaria abierto", "id be open"],
  ["no me interesa", "not interested"], ["no tengo dinero", "no money"],
  ["mi hija", "my daughter"], ["mi hijo", "my son"], ["mis hijos", "my kids"], ["mis hijas", "my daughters"], ["nuestros hijos", "our kids"],
  ["mi esposa", "my wife"], ["mi esposo", "my husband"], ["mi marido", "my husband"], ["mis nietos", "my grandkids"],
  ["hija", "daughter"], ["hijo", "son"], ["hijos", "kids"], ["esposa", "wife"], ["esposo", "husband"], ["nietos", "grandkids"],
  ["maestra", "teacher"], ["maestro", "teacher"], ["enfermera", "nurse"], ["enfermero", "nurse"], ["camionero", "truck driver"],
  ["trabajo anterior", "old job"], ["empleo anterior", "old job"], ["antiguo trabajo", "old job"], ["trabajo de antes", "old job"],
  ["trabajo en", "i work at"], ["trabajo para", "i work for"], ["jubilado", "retired"], ["jubilada", "retired"],
];
