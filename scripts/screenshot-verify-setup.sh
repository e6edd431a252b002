# Lays down, in the current (throw-away program) folder, two folders backed
# up and copied into two mirrors, then one mirror's copy cut short and the
# other mirror's copy of the second folder gone, for the screenshot of the
# window that checks the copies after a check that heals them:
#   SALVENDA_SHOT_SETUP=scripts/screenshot-verify-setup.sh SALVENDA_SHOT_ARGS=--verificar \
#   SALVENDA_SHOT_WINDOW='Verificar las copias' SALVENDA_SHOT_KEYS=alt+v \
#   scripts/screenshot.sh docs/screenshots/verificar.png 4
set -euo pipefail
cli=${SALVENDA_CLI:?the salvenda-cli to run}
here=$PWD
docs=$here/Documentos
photos=$here/Fotos
mkdir -p "$docs/facturas" "$photos" "$here/respaldo" "$here/espejo-usb" "$here/espejo-nas"
printf '%s\n%s\n' "$docs" "$photos" > salvenda.txt
printf '%s\n' "$here/respaldo" > dirrespaldo.txt
printf '%s\n' "$here/espejo-usb" > dircopia1.txt
printf '%s\n' "$here/espejo-nas" > dircopia2.txt
printf 'Querida Ana:\nTe escribo desde la playa.\n' > "$docs/carta.odt"
printf 'enero\n' > "$docs/facturas/enero.pdf"
head -c 480000 /dev/urandom > "$photos/playa.jpg"
head -c 910000 /dev/urandom > "$photos/montaña.jpg"
"$cli" --ajustes "$here" todo >/dev/null
# A disk's rot: the USB mirror's copy of Documentos cut short, the NAS
# mirror's copy of Fotos gone.
for zip in "$here"/espejo-usb/*Documentos*.zip; do truncate -s -200 "$zip"; done
rm "$here"/espejo-nas/*Fotos*.zip
