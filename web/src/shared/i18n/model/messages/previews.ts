// Texts of the Office previews ("office.", "docx." and "pptx." keys), merged
// into the main tables. The spreadsheet preview's texts are a block of their own.
export const officePreviewEnUS = {
  "office.preview.empty": "This document has no extracted content.",
  "office.preview.note": "Read-only preview",
  "office.preview.truncated": "The extracted text was cut short.",
  "office.preview.imagesIncomplete": "Some pictures were left out.",
  "office.preview.imageUnavailable": "Picture not available",
  "office.preview.extractedImages": "Pictures",
  "office.preview.extractedImageAlt": "Picture {index}",
  "office.preview.aria": "Preview of {name}",
};

export const officePreviewZhCN: Record<keyof typeof officePreviewEnUS, string> = {
  "office.preview.empty": "此文档没有可提取的内容。",
  "office.preview.note": "只读预览",
  "office.preview.truncated": "提取的文本已被截断。",
  "office.preview.imagesIncomplete": "部分图片未包含在内。",
  "office.preview.imageUnavailable": "图片不可用",
  "office.preview.extractedImages": "图片",
  "office.preview.extractedImageAlt": "图片 {index}",
  "office.preview.aria": "{name} 的预览",
};

export const docxPreviewEnUS = {
  "docx.preview.loading": "Loading document…",
  "docx.preview.loadFailed": "Unable to draw this document.",
  "docx.preview.fallback": "Showing the extracted text instead.",
};

export const docxPreviewZhCN: Record<keyof typeof docxPreviewEnUS, string> = {
  "docx.preview.loading": "正在加载文档…",
  "docx.preview.loadFailed": "无法绘制此文档。",
  "docx.preview.fallback": "改为显示提取的文本。",
};

export const pptxPreviewEnUS = {
  "pptx.preview.note": "Read-only preview",
  "pptx.preview.loading": "Loading presentation…",
  "pptx.preview.loadFailed": "Unable to draw this presentation.",
  "pptx.preview.fallback": "Showing the extracted text instead.",
  "pptx.preview.previous": "Previous slide",
  "pptx.preview.next": "Next slide",
  "pptx.preview.page": "Slide position",
  "pptx.preview.zoomOut": "Zoom out",
  "pptx.preview.zoomIn": "Zoom in",
  "pptx.preview.zoomLevel": "Zoom level",
  "pptx.preview.resetZoom": "Reset zoom",
  "pptx.preview.thumbnails": "Slides",
  "pptx.preview.thumbnails.collapse": "Hide slides",
  "pptx.preview.thumbnails.expand": "Show slides",
  "pptx.preview.slideNumber": "Slide {index}",
};

export const pptxPreviewZhCN: Record<keyof typeof pptxPreviewEnUS, string> = {
  "pptx.preview.note": "只读预览",
  "pptx.preview.loading": "正在加载演示文稿…",
  "pptx.preview.loadFailed": "无法绘制此演示文稿。",
  "pptx.preview.fallback": "改为显示提取的文本。",
  "pptx.preview.previous": "上一张幻灯片",
  "pptx.preview.next": "下一张幻灯片",
  "pptx.preview.page": "幻灯片位置",
  "pptx.preview.zoomOut": "缩小",
  "pptx.preview.zoomIn": "放大",
  "pptx.preview.zoomLevel": "缩放比例",
  "pptx.preview.resetZoom": "重置缩放",
  "pptx.preview.thumbnails": "幻灯片",
  "pptx.preview.thumbnails.collapse": "隐藏幻灯片",
  "pptx.preview.thumbnails.expand": "显示幻灯片",
  "pptx.preview.slideNumber": "幻灯片 {index}",
};

// The spreadsheet preview ("xlsx." keys).
export const xlsxPreviewEnUS = {
  "xlsx.preview.loading": "Loading spreadsheet…",
  "xlsx.preview.loadFailed": "Unable to draw this spreadsheet.",
  "xlsx.preview.fallback": "Showing the extracted content instead.",
  "xlsx.preview.sheets": "Sheets",
};

export const xlsxPreviewZhCN: Record<keyof typeof xlsxPreviewEnUS, string> = {
  "xlsx.preview.loading": "正在加载电子表格…",
  "xlsx.preview.loadFailed": "无法绘制此电子表格。",
  "xlsx.preview.fallback": "改为显示提取的内容。",
  "xlsx.preview.sheets": "工作表",
};
