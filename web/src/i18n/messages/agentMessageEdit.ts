// Texts of a sent user message's own actions: edit and send again.
export const agentMessageEditEnUS = {
  "ai.editMessage": "Edit",
};

export const agentMessageEditZhCN: Record<keyof typeof agentMessageEditEnUS, string> = {
  "ai.editMessage": "编辑",
};
