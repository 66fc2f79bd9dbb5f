// Trust groups: stops end coaching for the call, holds quiet money and booking for three sentences,
// brush-offs close the booking ask. Each group proves itself with a sentence that must hit it and a
// near miss that must not.

export type TrustKind = "stop" | "hold" | "brushoff";

export interface TrustGroup {
  id: string;
  kind: TrustKind;
  patterns: string[];
  fires: string[];
  quiet: string[];
}

export const TRUST_GROUPS: readonly TrustGroup[] = [
  {
    id: "opt-out",
    kind: "stop",
    patterns: [
      "take me off your list", "take me off the list", "take me off your calling list", "take my number off",
      "remove me from your list", "remove my number", "put me on your do not call", "do not call list",
      "stop calling me", "stop calling", "quit calling", "dont call me again", "dont call here again", "never call me again",
      "no me llame mas", "deje de llamar", "quiteme de su lista",
    ],
    fires: ["Please take me off your list.", "Stop calling me, I mean it."],
    quiet: ["My daughter calls me every Sunday.", "I put it on my list of things to do."],
  },
  {
    id: "scam",
    kind: "stop",
    patterns: ["this is a scam", "is this a scam", "sounds like a scam", "youre a scammer", "you people are scammers", "youre scamming", "this is fraud", "es una estafa"],
    fires: ["This is a scam, isn't it?", "You're a scammer."],
    // asked, not charged: the "is this legit" answer belongs there, and the call goes on
    quiet: ["My neighbor got hit by a phone scam last year.", "Can I ask, is this some kind of scam?"],
  },
  {
    // the person on the line is not the lead: nothing said from here on is theirs to coach
    id: "wrong-number",
    kind: "stop",
    patterns: [
      "wrong number", "wrong person", "nobody here by that name", "no one here by that name", "nobody by that name", "no one by that name",
      "doesnt live here", "dont live here anymore", "doesnt live here anymore", "not the guy you want", "not the person youre looking for",
      "not who youre looking for", "dont know who that is", "no one here named", "nobody here named", "numero equivocado", "número equivocado",
    ],
    fires: ["Sorry, you've got the wrong number.", "There's nobody here by that name, hon."],
    quiet: ["My number changed last year, the new one is on the form."],
  },
  {
    id: "vulnerable",
    kind: "stop",
    patterns: [
      "power of attorney", "my memory isnt", "memory problems", "memory trouble", "trouble remembering", "i have dementia",
      "i have alzheimers", "my caregiver handles", "my guardian", "i get confused", "i forget things",
    ],
    fires: ["My son has power of attorney over all that.", "I have memory problems since the fall."],
    quiet: ["I remember when we bought the house."],
  },
  {
    id: "legal",
    kind: "stop",
    patterns: ["my lawyer", "my attorney", "im recording this", "i am recording this", "recording this call", "report you to", "attorney general", "better business bureau", "im going to sue"],
    fires: ["I'm recording this call.", "I'll have my lawyer look at anything you send."],
    quiet: ["My grandson wants to be a lawyer."],
  },
  {
    id: "hostile",
    kind: "stop",
    patterns: ["go to hell", "fuck", "fucking", "fuck off", "piss off", "screw you", "son of a bitch", "asshole", "shut the hell up"],
    fires: ["Go to hell.", "Screw you and your company."],
    quiet: ["It was hell getting through that winter."],
  },
  {
    id: "grief",
    kind: "hold",
    patterns: [
      "passed away", "just passed", "lost my husband", "lost my wife", "lost my son", "lost my daughter", "my husband died",
      "my wife died", "she died", "he died", "death in the family", "since he passed", "since she passed", "falleció", "fallecio",
      "my husband passed", "my wife passed", "husband passed", "wife passed", "my brother passed", "my sister passed", "my mother passed",
      "my father passed", "my mom passed", "my dad passed", "my son passed", "my daughter passed", "since my wife passed", "since my husband passed",
    ],
    fires: ["My husband passed away in March.", "Since he passed I do it all myself."],
    quiet: ["My husband handles the passwords."],
  },
  {
    id: "illness",
    kind: "hold",
    patterns: ["i have cancer", "got out of the hospital", "chemo", "chemotherapy", "in the hospital", "had a stroke", "heart attack", "hospice", "terminal", "dialysis"],
    fires: ["I just got out of the hospital.", "I'm on chemo right now."],
    quiet: ["My daughter works at the hospital."],
  },
  {
    id: "suspicious",
    kind: "hold",
    patterns: ["how did you get my number", "who gave you my number", "where did you get my", "how did you get my information", "how do you know my"],
    fires: ["How did you get my number?", "Where did you get my name?"],
    quiet: ["Did you get my email last week?"],
  },
  {
    id: "driving",
    kind: "hold",
    patterns: ["behind the wheel", "on the freeway", "on the highway", "in heavy traffic", "in traffic right now"],
    fires: ["I'm on the highway, go ahead.", "I'm behind the wheel."],
    quiet: ["My son drives a truck for a living."],
  },
  {
    id: "very-old",
    kind: "hold",
    patterns: [
      ...Array.from({ length: 16 }, (_, i) => `im ${90 + i}`),
      ...Array.from({ length: 16 }, (_, i) => `${90 + i} years old`),
      "in my nineties", "im ninety",
    ],
    fires: ["I'm 92 years old, honey.", "Well I'm in my nineties now."],
    quiet: ["I'm 62 and still working."],
  },
  {
    id: "brush-off",
    kind: "brushoff",
    patterns: ["not interested", "no thanks", "no thank you", "dont have time", "not a good time", "im all set", "we are all set", "no me interesa"],
    fires: ["I'm not interested.", "No thanks, I'm all set."],
    quiet: ["That's an interesting question."],
  },
];
