import { createFileRoute } from "@tanstack/react-router";
import { WhatDoYouSellScreen } from "../crm/member-screens";

export const Route = createFileRoute("/what-do-you-sell")({ component: WhatDoYouSellScreen });
