// The agent's contributions: its state for the frame (the remote-agent
// service, the chat's context references), the agent pane and the feedback
// dialog of the Help menu.
import { registerAgentPane, registerDialog, registerWorkbenchProvider } from "../../workbench/frame/registry";
import { AgentPane, AgentProvider, FeedbackHost } from "./frame/AgentParts";

registerWorkbenchProvider(AgentProvider);
registerAgentPane(AgentPane);
registerDialog({ id: "feedback", order: 0, Part: FeedbackHost });
