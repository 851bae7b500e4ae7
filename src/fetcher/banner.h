/*
 * Fixed texts as compile-time views of literals, inline so that several sources can include them
 * and share one object.
 */
#pragma once

#include <array>
#include <string_view>

namespace fetcher {

inline constexpr std::array<std::string_view, 4> banner{
    "Brivane Forecast Grabber for Windows",
    "Version 1.00 by the Brivane Tools Team (tools@brivane.example)",
    "Copyright (C) Brivane Tools Team.  All rights reserved.",
    "Support BBS:  bbs.brivane.example",
};

// The trailing blank keeps typed input off the colon.
inline constexpr std::string_view zip_prompt = "Enter ZIP Code (Enter Alone Aborts): ";

}  // namespace fetcher
