// The profiling build of react-dom has the client's entry points and keeps
// the React Profiler's timings in a production build; its package ships no
// types of its own.
declare module "react-dom/profiling" {
  export * from "react-dom/client";
}
