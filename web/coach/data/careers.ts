// The career map of the profile engine: what a client's job says about the plans they likely hold.
// Row form: key, label, group, place, tier, pension, keywords (English and Spanish), bare answers,
// plans, and a note on the plan facts.

export interface Career {
  key: string;
  label: string;
  group: string;
  place: string | null;
  tier: 1 | 2 | 3;
  pension: "yes" | "likely" | "unknown" | "rare" | "no";
  keywords: string[];
  answers: string[];
  plans: string[];
  notes: string;
}

type Row = [string, string, string, string | null, 1 | 2 | 3, Career["pension"], string[], string[], string[], string];

const ROWS: Row[] = [
  ["teacher", "a teacher", "place", "school", 1, "yes", ["teacher", "teach", "teach school", "teach at", "schoolteacher", "maestra", "maestro"], ["teacher", "i teach", "teaching"], ["403(b)", "state teacher pension"], "Most public teachers have a state pension and a 403(b)."],
  ["school_staff", "school staff", "place", "school", 2, "likely", ["school district", "bus driver for the school", "cafeteria", "school secretary", "janitor at the school", "distrito escolar"], ["school district", "the school"], ["403(b)", "457", "school pension"], "District staff usually join the same pension as teachers."],
  ["professor", "a professor", "place", "university", 1, "likely", ["professor", "university", "college instructor", "profesor", "universidad"], ["professor", "the university"], ["403(b)", "state retirement plan"], "Universities offer a 403(b) and often a state plan."],
  ["nurse", "a nurse", "place", "hospital", 1, "likely", ["nurse", "rn", "lpn", "nursing", "enfermera", "enfermero"], ["nurse", "nursing"], ["403(b)", "hospital pension"], "Non-profit hospitals use 403(b) plans; some still have pensions."],
  ["hospital", "hospital work", "place", "hospital", 2, "likely", ["hospital", "medical center", "clinic", "hospital de"], ["the hospital", "a clinic"], ["403(b)", "401(k)"], "Hospital staff hold a 403(b) or 401(k)."],
  ["cna", "a nursing aide", "place", "facility", 3, "rare", ["cna", "nursing aide", "home health", "caregiver", "nursing home", "cuidadora"], ["cna", "home health"], ["401(k)"], "Aides often have a small 401(k) or none."],
  ["utility", "utility work", "place", "utility", 1, "yes", ["power company", "electric company", "gas company", "water department", "utility company", "lineman", "compañía eléctrica"], ["power company", "the utility"], ["pension", "401(k)"], "Utilities still commonly pay pensions."],
  ["railroad", "the railroad", "place", "railroad", 1, "yes", ["railroad", "railway", "union pacific", "bnsf", "ferrocarril"], ["railroad", "the railroad"], ["railroad retirement", "401(k)"], "Railroad retirement replaces Social Security."],
  ["airline", "an airline", "place", "airline", 1, "likely", ["airline", "flight attendant", "pilot", "aerolínea", "aerolinea"], ["airline", "the airline"], ["401(k)", "airline pension"], "Older airline staff may hold frozen pensions."],
  ["factory", "factory work", "place", "plant", 2, "likely", ["factory", "plant", "manufacturing", "assembly line", "fábrica", "fabrica"], ["factory", "the plant"], ["401(k)", "pension"], "Plants often have a 401(k); older ones a pension."],
  ["truck_driver", "a truck driver", "place", "company", 2, "unknown", ["truck driver", "trucker", "drive a truck", "drive truck", "over the road", "cdl", "camionero"], ["trucking", "truck driver"], ["401(k)", "Teamsters pension"], "Company drivers have a 401(k); Teamsters a pension."],
  ["delivery", "delivery work", "place", "company", 2, "likely", ["ups", "fedex", "delivery driver", "amazon driver", "repartidor"], ["ups", "fedex", "deliveries"], ["401(k)", "Teamsters pension"], "UPS drivers often hold a Teamsters pension."],
  ["retail", "retail work", "place", "store", 3, "rare", ["walmart", "target", "retail", "cashier", "the store", "grocery store", "tienda"], ["walmart", "retail", "a store"], ["401(k)"], "Retail workers usually have a 401(k) only."],
  ["warehouse", "warehouse work", "place", "company", 3, "rare", ["warehouse", "forklift", "distribution center", "almacén", "almacen", "bodega"], ["warehouse"], ["401(k)"], "Warehouse jobs usually carry a 401(k)."],
  ["phone_company", "the phone company", "place", "company", 1, "likely", ["phone company", "at&t", "att", "verizon", "bell", "telephone company", "compañía de teléfonos"], ["the phone company", "verizon"], ["pension", "401(k)"], "Old phone-company jobs often carry a pension."],
  ["construction", "construction", "place", "company", 2, "unknown", ["construction", "carpenter", "framer", "roofer", "contractor", "construcción", "construccion"], ["construction"], ["401(k)", "union pension"], "Union trades have a pension; others rarely."],
  ["office", "office work", "place", "office", 2, "rare", ["office", "secretary", "receptionist", "admin assistant", "oficina"], ["an office", "office work"], ["401(k)"], "Office jobs mostly offer a 401(k)."],
  ["corporate", "a corporate job", "place", "company", 2, "unknown", ["corporate", "corporation", "big company", "fortune 500", "empresa grande"], ["corporate"], ["401(k)", "stock plan"], "Large employers offer a 401(k) and stock plans."],
  ["manager", "a manager", "place", "company", 2, "unknown", ["manager", "supervisor", "gerente", "supervisora"], ["management", "i manage"], ["401(k)"], "Managers usually hold a 401(k)."],
  ["doctor", "a doctor", "place", "practice", 1, "rare", ["doctor", "physician", "dentist", "médico", "medico"], ["doctor", "my practice"], ["401(k)", "profit-sharing plan"], "Doctors often run their own 401(k) or profit-sharing plan."],
  ["restaurant", "restaurant work", "place", "restaurant", 3, "no", ["restaurant", "waitress", "waiter", "cook", "chef", "bartender", "restaurante", "cocinero"], ["restaurant", "a diner"], ["a plan at work"], "Restaurants rarely offer a plan."],
  ["church", "church work", "place", "church", 2, "unknown", ["church", "pastor", "minister", "ministry", "iglesia", "pastor de"], ["the church"], ["403(b)", "church pension"], "Church workers may hold a 403(b) or denominational pension."],
  ["cleaning", "cleaning work", "place", "company", 3, "no", ["cleaning", "housekeeping", "housekeeper", "custodian", "limpieza"], ["cleaning", "housekeeping"], ["a plan at work"], "Cleaning jobs rarely carry a plan."],
  ["federal", "a federal job", "federal", null, 1, "yes", ["federal", "va hospital", "irs", "social security office", "federal government", "gobierno federal"], ["federal", "the government"], ["TSP", "FERS pension"], "Federal workers hold TSP plus a FERS or CSRS pension."],
  ["postal", "the post office", "postal", "post office", 1, "yes", ["post office", "postal", "mail carrier", "usps", "mailman", "correo"], ["post office", "the post office"], ["TSP", "FERS pension"], "Postal workers are federal: TSP and FERS."],
  ["military", "the military", "military", null, 1, "likely", ["army", "navy", "air force", "marines", "military", "coast guard", "ejército", "ejercito"], ["the army", "military"], ["TSP", "military pension"], "Only 20-year retirees get a military pension."],
  ["state", "a state job", "state", "state", 1, "yes", ["state job", "for the state", "state employee", "dmv", "el estado"], ["the state"], ["state pension", "457"], "State workers have a pension and often a 457."],
  ["county", "a county job", "county", "county", 1, "yes", ["county", "for the county", "condado"], ["the county"], ["county pension", "457"], "County jobs carry a pension and a 457."],
  ["city", "a city job", "city", "city", 1, "yes", ["for the city", "city job", "city of", "la ciudad"], ["the city"], ["city pension", "457"], "City workers usually have a pension and a 457."],
  ["government", "a government job", "government", null, 2, "likely", ["government", "gobierno"], ["government"], ["pension", "457"], "Government work usually carries a pension."],
  ["police", "police", "first_responder", "department", 1, "yes", ["police", "police officer", "cop", "sheriff", "deputy", "policía", "policia"], ["police"], ["police pension", "457"], "Police pensions are common; many have a DROP."],
  ["fire", "the fire department", "first_responder", "department", 1, "yes", ["firefighter", "fire department", "fireman", "bombero"], ["fire department"], ["fire pension", "457"], "Firefighters usually have a pension and a 457."],
  ["corrections", "corrections", "first_responder", "department", 1, "yes", ["corrections", "correctional officer", "prison", "jail", "prisión", "prision"], ["corrections", "the prison"], ["state pension", "457"], "Corrections officers usually hold a state pension."],
  ["auto_plant", "an auto plant", "union", "plant", 1, "yes", ["gm", "ford", "chrysler", "auto plant", "uaw", "planta de autos"], ["ford", "gm"], ["UAW pension", "401(k)"], "Auto workers often hold a UAW pension."],
  ["union", "a union job", "union", "union", 1, "yes", ["union", "local", "sindicato"], ["union"], ["union pension", "annuity fund"], "Union members usually have a pension and an annuity fund."],
  ["electrician", "an electrician", "union", "union", 1, "unknown", ["electrician", "electricista"], ["electrician"], ["union pension", "401(k)"], "Union electricians hold an IBEW pension; others a 401(k)."],
  ["plumber", "a plumber", "union", "union", 1, "unknown", ["plumber", "pipefitter", "plomero"], ["plumber", "plumbing"], ["union pension", "401(k)"], "Union plumbers hold a pension; others rarely."],
  ["self_employed", "self-employed", "self_employed", null, 2, "no", ["self employed", "my own business", "own my own", "i own a", "trabajo por mi cuenta", "mi propio negocio"], ["self employed", "my own business"], ["SEP IRA", "solo 401(k)"], "Owners use a SEP IRA or solo 401(k), if anything."],
  ["real_estate", "real estate", "self_employed", null, 2, "no", ["real estate", "realtor", "bienes raíces", "bienes raices"], ["real estate"], ["SEP IRA", "rental property"], "Realtors are usually self-employed."],
  ["gig", "gig work", "self_employed", null, 3, "no", ["uber", "lyft", "doordash", "instacart", "gig work"], ["uber", "doordash"], ["IRA"], "Gig workers have no plan at work."],
  ["farmer", "farming", "self_employed", null, 2, "no", ["farmer", "farm", "ranch", "rancher", "granja", "rancho"], ["farming", "the farm"], ["land", "IRA"], "Farmers hold land more than plans."],
  ["retired_from", "retired", "retired_from", null, 2, "unknown", ["retired from", "me jubilé de", "me jubile de"], [], ["pension", "a plan from the old job"], "A retiree may still hold the old job's plan."],
  ["spouse_pension", "a spouse's pension", "spouse_pension", null, 2, "yes", ["husbands pension", "wifes pension", "his pension", "her pension", "survivor benefit"], [], ["survivor benefit"], "Survivor benefits often drop to half."],
  ["not_working", "not working", "not_working", null, 3, "no", ["not working", "unemployed", "on disability", "dont work", "desempleado", "no trabajo"], ["nothing right now", "not working"], ["a plan from the last job"], "Someone out of work may have an old plan to move."],
  ["former_employer", "a former job", "former_employer", null, 2, "unknown", ["used to work at", "used to work for", "worked at", "worked for", "trabajaba en"], [], ["a plan from the old job"], "A plan at the old job can usually move."],
];

export const CAREERS: readonly Career[] = ROWS.map(([key, label, group, place, tier, pension, keywords, answers, plans, notes]) => ({
  key, label, group, place, tier, pension, keywords, answers, plans, notes,
}));

export const OTHER_CAREER: Career = { key: "other", label: "a job", group: "other", place: null, tier: 3, pension: "unknown", keywords: [], answers: [], plans: ["a plan at work"], notes: "" };

/** One money_where line, one timeline line and one knowledge sentence per group. */
export const CAREER_LINES: Readonly<Record<string, { money_where: string; timeline: string; knowledge: string }>> = {
  place: { money_where: "Is there a retirement plan through the {place}?", timeline: "How many more years do you plan to work there?", knowledge: "A plan at work can often move once they leave the job." },
  federal: { money_where: "Do you have a TSP or pension through the job?", timeline: "Are you under FERS, and when are you eligible?", knowledge: "Federal workers have TSP plus a pension; the TSP can move at separation." },
  postal: { money_where: "Do you have a TSP or pension through the post office?", timeline: "When are you eligible to retire from the post office?", knowledge: "Postal workers are federal: TSP and FERS." },
  military: { money_where: "Did you serve 20 years, or get out before that?", timeline: "Are you still serving, or out now?", knowledge: "Only 20-year retirees get a military pension. Ask about the TSP." },
  state: { money_where: "Is there a pension or deferred comp through the state?", timeline: "When are you eligible for the state pension?", knowledge: "State workers often have a pension and a 457." },
  county: { money_where: "Is there a pension or deferred comp through the county?", timeline: "When are you eligible for the county pension?", knowledge: "County workers often have a pension and a 457." },
  city: { money_where: "Is there a pension or deferred comp through the city?", timeline: "When are you eligible for the city pension?", knowledge: "City workers often have a pension and a 457." },
  government: { money_where: "Is there a pension or deferred comp through the job?", timeline: "When are you eligible to retire there?", knowledge: "Government work usually carries a pension." },
  first_responder: { money_where: "Is there a pension or a 457 through the department?", timeline: "How many years until you can draw the pension?", knowledge: "First responders often have a pension, a 457 and sometimes a DROP." },
  union: { money_where: "Is there a union pension or annuity fund?", timeline: "How many more years until the pension kicks in?", knowledge: "Union members often hold a pension plus an annuity fund." },
  self_employed: { money_where: "Have you set anything up for yourself, like an IRA?", timeline: "How long do you plan to keep the business going?", knowledge: "Owners often have a SEP IRA, a solo 401(k), or nothing yet." },
  retired_from: { money_where: "Did anything come with you from that job, a pension or a 401k?", timeline: "How long have you been retired now?", knowledge: "The old job's plan may still sit there." },
  spouse_pension: { money_where: "Does that pension pay you the same if your spouse passes first?", timeline: "When did the pension start paying?", knowledge: "Survivor benefits often drop to half." },
  not_working: { money_where: "Is there a plan left from your last job?", timeline: "Are you planning to go back to work?", knowledge: "An old plan can usually move while they are out of work." },
  former_employer: { money_where: "Did you leave a 401k or pension at that old job?", timeline: "How long ago did you leave there?", knowledge: "A plan left at an old job can usually move." },
  other: { money_where: "Is there a retirement plan through the {place}?", timeline: "How many more years do you plan to work there?", knowledge: "A plan at work can often move once they leave the job." },
};

/** Spanish places for "{place}" in Spanish lines. */
export const SPANISH_PLACES: Readonly<Record<string, string>> = {
  school: "la escuela", university: "la universidad", hospital: "el hospital", facility: "el centro", utility: "la compañía", railroad: "el ferrocarril",
  airline: "la aerolínea", plant: "la planta", company: "la compañía", store: "la tienda", office: "la oficina", practice: "la consulta",
  restaurant: "el restaurante", church: "la iglesia", job: "el trabajo", "post office": "el correo", state: "el estado", county: "el condado",
  city: "la ciudad", department: "el departamento", union: "el sindicato",
};
