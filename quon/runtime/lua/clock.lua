
-- clock and metro: coroutine scheduling on top of the runtime's quon primitives.
clock = {}
clock.threads = {}

local nextId = 1
local SLEEP = 0
local SYNC = 1

function clock.run(f, ...)
  local co = coroutine.create(f)
  local id = nextId
  nextId = nextId + 1
  clock.threads[id] = co
  clock.resume(id, ...)
  return id
end

function clock.cancel(id)
  quon.clock_cancel(id)
  clock.threads[id] = nil
end

function clock.sleep(...)
  return coroutine.yield(SLEEP, ...)
end

function clock.sync(...)
  return coroutine.yield(SYNC, ...)
end

function clock.resume(id, ...)
  local co = clock.threads[id]
  if co == nil then
    return
  end
  local ok, mode, time, offset = coroutine.resume(co, ...)
  if coroutine.status(co) == "dead" then
    if ok then
      clock.cancel(id)
    else
      error(mode, 0)
    end
  elseif ok and mode ~= nil then
    if mode == SLEEP then
      quon.clock_schedule_sleep(id, time)
    elseif mode == SYNC then
      quon.clock_schedule_sync(id, time, offset)
    else
      error("invalid clock scheduler mode")
    end
  end
end

function clock.clear()
  for id, co in pairs(clock.threads) do
    if co then
      clock.cancel(id)
    end
  end
  clock.transport.start = nil
  clock.transport.stop = nil
end

function clock.set_source(source)
  if type(source) == "number" then
    quon.clock_set_source(source)
  elseif source == "internal" then
    quon.clock_set_source(0)
  elseif source == "midi" then
    quon.clock_set_source(1)
  else
    error("unknown clock source: " .. tostring(source))
  end
end

function clock.get_beats()
  return quon.clock_get_time_beats()
end

function clock.get_tempo()
  return quon.clock_get_tempo()
end

function clock.get_beat_sec()
  return 60.0 / clock.get_tempo()
end

clock.transport = {}

clock.internal = {}

function clock.internal.set_tempo(bpm)
  return quon.clock_internal_set_tempo(bpm)
end

function clock.internal.start()
  return quon.clock_internal_start()
end

function clock.internal.stop()
  return quon.clock_internal_stop()
end

metro = {}
metro.event = {}

function metro.event.tick(i, stage) end

function metro.start(index, time_sec, count, stage)
  return quon.metro_start(index, time_sec, count, stage)
end

function metro.stop(index)
  return quon.metro_stop(index)
end

function metro.clear()
  return quon.metro_clear()
end
