// What a call says about booking the next conversation: the agent offering the specialist, the
// client agreeing to it, and a time settled between them. Read on normalised text (lower case, no
// apostrophes), because recognisers rarely give question marks or capitals.

const DAY = "(today|tonight|tomorrow|monday|tuesday|wednesday|thursday|friday|saturday|sunday|lunes|martes|miercoles|miércoles|jueves|viernes|sabado|sábado|domingo)";
const HOUR = "(\\d{1,2}|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|noon|una|dos|tres|cuatro|cinco|seis|siete|ocho|nueve|diez|once|doce)";
/** A clock time as said: "at one", "at 10", "six thirty", "ten a m", "a las seis". */
const CLOCK = new RegExp(
  `(^| )(at|for|a las|a la) ${HOUR}( |$)|(^| )${HOUR} (thirty|fifteen|forty five|oclock|am|pm|a m|p m|y media)( |$)|(^| )noon( |$)`,
);
const DAY_RE = new RegExp(`(^| )${DAY}( |$)`);
/** Words that settle a time rather than ask about it. */
const SETTLED = /(^| )(it is|works|is fine|thats fine|sounds good|perfect|great|all set|put you down|put both of you down|see you|youre booked|talk then|esta bien|perfecto|listo|nos vemos)( |$)/;
const ASKS = /(^| )(or|would|does|do|how about|which|what time|cual|o el)( |$)/;

/** A sentence that settles a meeting time: "thursday at one it is", "one oclock is fine", "tuesday at ten". */
export function settlesTime(norm: string): boolean {
  if (!CLOCK.test(norm)) return false;
  if (SETTLED.test(norm)) return !/(^| )(or|o)( |$)/.test(norm);
  // the time said back alone, with its day: "tuesday at ten", "thursday at six thirty with both of you"
  return DAY_RE.test(norm) && !ASKS.test(norm) && norm.split(" ").length <= 9;
}

const OFFER = [
  "specialist", "set you up", "get you with", "get you over to", "quick call", "ten minutes", "fifteen minutes", "10 minutes", "15 minutes",
  "talk to him", "talk to her", "open to", "up for", "worth having", "take a look", "especialista", "hablar con el", "hablar con él", "hablar con ella",
];
const OFFER_RE = new RegExp(`(^| )(${OFFER.join("|")})( |$)`);

/** Words that make the agent's sentence a proposal rather than a description of the process. */
const PROPOSE = /(^| )(would (you|it|that|today|tomorrow|monday|tuesday|wednesday|thursday|friday|saturday|sunday)|could (you|we)|can we|can i|how about|what if|lets|let me set|id like to|i want to|what id do|id suggest|i think its worth|worth having|open to|up for|sound good|want me to|shall we|le gustaria|le gustaría|quiere|le parece|podemos)( |$)/;

/** The agent's offer of a call with the specialist (or the next meeting). */
export function offersMeeting(norm: string): boolean {
  return OFFER_RE.test(norm) && PROPOSE.test(norm);
}

/** The agent already named two times to choose from: the client's pick books it, nothing to coach. */
export function offersTwoTimes(norm: string): boolean {
  return /(^| )(or|o)( |$)/.test(norm) && (DAY_RE.test(norm) || CLOCK.test(norm));
}

const AGREE = [
  "yes", "yeah", "yep", "sure", "okay", "ok", "alright", "all right", "sounds good", "that works", "that would help", "thatd help", "thatd be good",
  "that would be good", "that would be alright", "that would be fine", "thats fine", "thats what i need", "what we need", "lets do it", "why not",
  "id be open", "i could do that", "i can do that", "id like that", "i guess", "absolutely", "definitely", "si", "sí", "claro", "me gustaria",
  "me gustaría", "esta bien", "está bien",
];
const AGREE_RE = new RegExp(`(^| )(${AGREE.join("|")})( |$)`);
const REFUSE = /(^| )(not|no|dont|never|cant|busy|later|maybe|think about|nah|nope)( |$)/;

/** The client's yes to an offer: short, no refusal in it. */
export function agreesToOffer(norm: string): boolean {
  const n = norm.split(" ").length;
  // "sure, why not" is a yes: its "not" refuses nothing
  return n <= 12 && AGREE_RE.test(norm) && !REFUSE.test(norm.replace(/(^| )why not( |$)/g, " "));
}
