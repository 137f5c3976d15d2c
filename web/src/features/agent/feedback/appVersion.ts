// The program version baked into the page by the web build; one value with
// the About dialog's.
export { APP_VERSION } from "../../../shared/model/about";
