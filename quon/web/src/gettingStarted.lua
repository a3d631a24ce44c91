-- getting-started.lua
-- Put the cursor on a line and press Ctrl+Enter (Cmd+Enter on a Mac) to run it,
-- or select several lines and run them together.

-- the loops that exist now
print("loops: " .. table.concat(o.list(), ", "))

-- a new loop four beats long at 120 bpm
o.bpm(120)
loop = o.create({ beats = 4 })
print("created loop " .. tostring(loop))

-- shape it: level in dB, pan from -1 to 1, reverb send
o.set(loop, { db = -6, pan = -0.3, rv_send = 0.2 })

-- record into it, stop recording, play it back
o.record(loop, true)
o.record(loop, false)
o.play(loop, true)

-- what the loop looks like now
for key, value in pairs(o.get(loop)) do print(key, value) end

-- a clock: move the loop to a new pan position on every beat
panner = clock.run(function()
  while true do
    clock.sync(1)
    o.set(loop, { pan = math.random() * 2 - 1 })
  end
end)
-- clock.cancel(panner)

-- a metro: eight ticks half a second apart
metro.event.tick = function(index, stage) print("metro " .. index .. " tick " .. stage) end
metro.start(1, 0.5, 8, 0)
-- metro.stop(1)

-- stop the loop and remove it
-- o.play(loop, false)
-- o.delete(loop)
