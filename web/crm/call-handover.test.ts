import { describe, expect, it } from "vitest";
import { notetakerSearch } from "./call-handover";

describe("notetakerSearch", () => {
  it.each([
    [{ clientId: "7DED2A2F-931C-4463-8AE0-AEF399D1852B", signalId: null }, { clientId: "7ded2a2f-931c-4463-8ae0-aef399d1852b", signalId: undefined }],
    [{ clientId: "../etc", signalId: "7ded2a2f-931c-4463-8ae0-aef399d1852b" }, { clientId: undefined, signalId: "7ded2a2f-931c-4463-8ae0-aef399d1852b" }],
    [{}, { clientId: undefined, signalId: undefined }],
  ])("%j", (input, want) => expect(notetakerSearch(input)).toEqual(want));
});
