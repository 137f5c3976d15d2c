// Texts of the feedback dialog ("feedback." keys and its menu entry), merged
// into the main tables.
export const feedbackEnUS = {
  "menu.help.feedback": "Quick Feedback",
} as const;

export const feedbackZhCN: Record<keyof typeof feedbackEnUS, string> = {
  "menu.help.feedback": "快速反馈",
};
