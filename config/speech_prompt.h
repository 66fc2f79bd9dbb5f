// The initial prompt of every recognition run: the domain's words and the carriers' names, so the
// recogniser spells them as agents and clients say them. Exactly 420 characters.
#pragma once

namespace kiv::config {

inline constexpr const char* kSpeechPrompt =
    "Annuity, income rider, surrender charge, 401(k), 403(b), IRA, Roth IRA, RMD, Social Security, "
    "pension, CD, term, whole life, life insurance, final expense. Carriers: Athene, Allianz, "
    "American Equity, F&G, North American, Midland National, Corebridge, Mutual of Omaha, "
    "Transamerica, Nationwide, EquiTrust, Americo, Foresters, Global Atlantic, Banner, KCL, AHL, "
    "UHL, CICA, Royal Neighbors, Baltimore Life, Liberty Bankers.";

}  // namespace kiv::config
