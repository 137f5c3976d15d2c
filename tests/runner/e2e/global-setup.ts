// Replaced by a throwing one in the self-test's "global set-up throws" case.
export default async function globalSetup(): Promise<void> {
  process.env.RUNNER_FIXTURE_SET_UP = "1";
}
