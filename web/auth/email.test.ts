import { describe, expect, it, vi } from "vitest";
import { EMAIL_FORMAT, createAccountWithEmail, emailFieldProblem, signInWithEmail } from "./email";
import { SIGN_IN_WORDS, WORDS } from "./words";

const person = { firstName: " Dana ", lastName: " Reyes ", email: "  Dana@Example.COM ", password: "long enough" };

describe("email sign-in", () => {
  it("trims and lower-cases the email before asking the backend", async () => {
    const signIn = vi.fn(async () => ({ data: {}, error: null }));
    expect(await signInWithEmail(" Dana@Example.COM ", "pw", signIn as never)).toBeNull();
    expect(signIn).toHaveBeenCalledWith("dana@example.com", "pw");
  });

  it.each([
    ["", "pw"],
    ["a@b.co", ""],
    ["   ", "pw"],
  ])("needs both fields (%j, %j)", async (email, pw) => {
    const signIn = vi.fn();
    expect(await signInWithEmail(email, pw, signIn as never)).toBe(SIGN_IN_WORDS.bothFields);
    expect(signIn).not.toHaveBeenCalled();
  });

  it.each([
    ["Invalid login credentials", SIGN_IN_WORDS.mismatch],
    ["Email not confirmed", "Email not confirmed"],
  ])("shows %j as %j", async (message, text) => {
    const signIn = async () => ({ data: {}, error: { message } });
    expect(await signInWithEmail("a@b.co", "pw", signIn as never)).toBe(text);
  });
});

describe("creating an account", () => {
  it("sends the trimmed, lower-cased email and the account data", async () => {
    const signUp = vi.fn(async () => ({ data: { user: { identities: [{}] }, session: {} }, error: null }));
    expect(await createAccountWithEmail(person, signUp as never)).toEqual({ ok: true, signedIn: true, message: null });
    expect(signUp).toHaveBeenCalledWith("dana@example.com", "long enough", {
      full_name: "Dana Reyes",
      first_name: "Dana",
      last_name: "Reyes",
      signup_door: "kivsite",
    });
  });

  it.each([
    [{ ...person, firstName: " " }, WORDS.fields],
    [{ ...person, email: "" }, WORDS.fields],
    [{ ...person, password: "" }, WORDS.fields],
    [{ ...person, password: "1234567" }, WORDS.weak],
  ])("checks the fields first (%#)", async (input, text) => {
    const signUp = vi.fn();
    expect(await createAccountWithEmail(input, signUp as never)).toEqual({ ok: false, message: text });
    expect(signUp).not.toHaveBeenCalled();
  });

  const errors: [string, unknown, string][] = [
    ["already registered", { message: "User already registered" }, WORDS.exists],
    ["exists", { message: "A user with this email address exists" }, WORDS.exists],
    ["weak password", { message: "Password should be at least 8 characters." }, WORDS.weak],
    ["network", { message: "Failed to fetch" }, WORDS.network],
    ["timed out", { message: "Request timed out" }, WORDS.network],
    ["other", { message: "Signups not allowed for this instance" }, WORDS.generic],
  ];
  it.each(errors)("maps a %s error", async (_name, error, text) => {
    const signUp = async () => ({ data: { user: null, session: null }, error });
    expect(await createAccountWithEmail(person, signUp as never)).toEqual({ ok: false, message: text });
  });

  it("reads a user with no identities as an existing account", async () => {
    const signUp = async () => ({ data: { user: { identities: [] }, session: null }, error: null });
    expect(await createAccountWithEmail(person, signUp as never)).toEqual({ ok: false, message: WORDS.exists });
  });

  it("asks for the email confirmation when no session comes back", async () => {
    const signUp = async () => ({ data: { user: { identities: [{}] }, session: null }, error: null });
    expect(await createAccountWithEmail(person, signUp as never)).toEqual({ ok: true, signedIn: false, message: WORDS.confirm });
  });
});

describe("emailFieldProblem", () => {
  it.each([
    ["", null],
    ["dana@example.com", null],
    ["  Dana.Reyes+kiv@mail.example.org ", null],
    ["dana@example", EMAIL_FORMAT],
    ["dana.example.com", EMAIL_FORMAT],
    ["dana@@example.com", EMAIL_FORMAT],
    ["dana @example.com", EMAIL_FORMAT],
    ["dana@example.c", EMAIL_FORMAT],
  ])("%j", (email, want) => expect(emailFieldProblem(email)).toBe(want));
});
