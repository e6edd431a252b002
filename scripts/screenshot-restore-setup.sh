# Lays down, in the current (throw-away program) folder, a folder backed up
# at three dates, for the restore window's screenshot:
#   SALVENDA_SHOT_SETUP=scripts/screenshot-restore-setup.sh SALVENDA_SHOT_ARGS=--restaurar \
#   SALVENDA_SHOT_WINDOW='Restaurar archivos' scripts/screenshot.sh docs/screenshots/restaurar.png 4
set -euo pipefail
cli=${SALVENDA_CLI:?the salvenda-cli to run}
here=$PWD
docs=$here/Documentos
mkdir -p "$docs/facturas" "$docs/fotos" "$here/respaldo"
printf '%s\n' "$docs" > salvenda.txt
printf '%s\n' "$here/respaldo" > dirrespaldo.txt
printf 'Querida Ana:\n' > "$docs/carta.odt"
head -c 48000 /dev/urandom > "$docs/fotos/playa.jpg"
head -c 91000 /dev/urandom > "$docs/fotos/montaña.jpg"
printf 'enero\n' > "$docs/facturas/enero.pdf"
printf 'presupuesto\n' > "$docs/presupuesto.ods"
"$cli" --ajustes "$here" respaldar >/dev/null
sleep 1.2
printf 'Querida Ana:\nTe escribo desde la playa.\n' > "$docs/carta.odt"
printf 'febrero\n' > "$docs/facturas/febrero.pdf"
"$cli" --ajustes "$here" respaldar >/dev/null
sleep 1.2
printf 'Querida Ana:\nTe escribo desde la playa. Hace sol.\n' > "$docs/carta.odt"
rm "$docs/presupuesto.ods"
"$cli" --ajustes "$here" respaldar >/dev/null
