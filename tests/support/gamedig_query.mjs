// Asks a DayZ server with the gamedig package (an independent A2S client) and prints what it
// read as one JSON line. Usage: node gamedig_query.mjs GAMEDIG_FOLDER HOST PORT
import { pathToFileURL } from 'node:url'
import path from 'node:path'

const [folder, host, port] = process.argv.slice(2)
const { GameDig } = await import(pathToFileURL(path.join(folder, 'node_modules/gamedig/lib/index.js')).href)

const state = await GameDig.query({
  type: 'dayz',
  host,
  port: Number(port),
  givenPortOnly: true,
  requestRules: true,
  requestRulesRequired: true,
  maxRetries: 1,
  socketTimeout: 2000,
  attemptTimeout: 10000
})
console.log(JSON.stringify({
  name: state.name,
  map: state.map,
  players: state.numplayers,
  max_players: state.maxplayers,
  version: state.version,
  time: state.raw.time ?? null,
  mods: (state.raw.dayzMods || []).map(m => ({ id: String(m.workshopId), name: m.title }))
}))
