import { describe, expect, it } from "vitest";
import { bytesToToken, codeChallenge, makeGoogleRequest, sha256Hex } from "./pkce";

describe("PKCE values", () => {
  it("matches the RFC 7636 S256 example", async () => {
    expect(await codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe(
      "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
    );
  });

  it("hashes the nonce as lower-case hex SHA-256", async () => {
    expect(await sha256Hex("abc")).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  });

  it("maps each byte to the alphabet by its low 6 bits", () => {
    expect(bytesToToken(new Uint8Array([0, 9, 10, 35, 36, 61, 62, 63, 64, 127, 255]))).toBe("09AZaz-_0__");
  });

  it("makes a request of the right sizes whose challenge and hash follow from its values", async () => {
    const req = await makeGoogleRequest();
    expect(req.verifier).toMatch(/^[0-9A-Za-z_-]{64}$/);
    expect(req.state).toMatch(/^[0-9A-Za-z_-]{32}$/);
    expect(req.rawNonce).toMatch(/^[0-9A-Za-z_-]{32}$/);
    expect(req.challenge).toBe(await codeChallenge(req.verifier));
    expect(req.hashedNonce).toBe(await sha256Hex(req.rawNonce));
    expect(req.challenge).not.toMatch(/[+/=]/);
  });
});
