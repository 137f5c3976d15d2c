import Cropper, { type Area, type Point } from "react-easy-crop";
import { useI18n } from "../../shared/i18n/I18nProvider";
import { ModalDialog } from "../../shared/ModalDialog";
import type { UserAvatarCropDialog } from "./useUserProfile";

export type AvatarCropDialogProps = {
  dialog: UserAvatarCropDialog;
  onCropChange: (crop: Point) => void;
  onZoomChange: (zoom: number) => void;
  onCropComplete: (area: Area, areaPixels: Area) => void;
  onCancel: () => void;
  onSave: () => void;
};

/** Crops the picked picture to a circle. */
export function AvatarCropDialog({ dialog, onCropChange, onZoomChange, onCropComplete, onCancel, onSave }: AvatarCropDialogProps) {
  const { t } = useI18n();
  return (
    <ModalDialog title={t("avatarCrop.title")} onClose={onCancel} className="avatar-crop-dialog">
      <div className="avatar-crop-area">
        <Cropper
          image={dialog.imageDataUrl}
          crop={dialog.crop}
          zoom={dialog.zoom}
          minZoom={1}
          maxZoom={4}
          aspect={1}
          cropShape="round"
          showGrid={false}
          onCropChange={dialog.saving ? () => undefined : onCropChange}
          onZoomChange={dialog.saving ? () => undefined : onZoomChange}
          onCropComplete={onCropComplete}
        />
      </div>
      <label className="avatar-crop-zoom">
        <span>{t("avatarCrop.zoom")}</span>
        <input
          type="range"
          min={1}
          max={4}
          step={0.01}
          value={dialog.zoom}
          disabled={dialog.saving}
          onChange={(event) => onZoomChange(Number(event.currentTarget.value))}
        />
      </label>
      <div className="modal-actions">
        <button type="button" onClick={onCancel} disabled={dialog.saving}>
          {t("dialog.cancel")}
        </button>
        <button type="button" className="primary" onClick={onSave} disabled={dialog.saving || !dialog.area}>
          {t(dialog.saving ? "avatarCrop.saving" : "avatarCrop.save")}
        </button>
      </div>
    </ModalDialog>
  );
}
