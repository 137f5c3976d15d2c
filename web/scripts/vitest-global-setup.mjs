// Test-run setup: the grammar tests load the XML grammar module, built here when stale.
import { buildXmlGrammar } from "./build-xml-grammar.mjs";
import { makeXlsxFixtures } from "./make-xlsx-fixtures.mjs";

export default function setup() {
  buildXmlGrammar();
  makeXlsxFixtures();
}
