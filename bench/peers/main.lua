-- The sprite stress workload in LÖVE, the peer of build/instance-stress:
--   love bench/peers N FRAMES
-- N sprites of a 32 x 32 image at seeded random positions, each with hspeed and vspeed uniform
-- in [-4, 4]; every frame each reverses hspeed when x < 0 or x > 1248 and vspeed when y < 0 or
-- y > 688, moves, and is drawn with love.graphics.draw. After 30 warm-up frames FRAMES frames
-- are timed (events, update, clear, draw, present: love.run's own frame) and the program prints
-- mean_frame_us=<value> and quits.

local count, frames = 10000, 300
local warmUp = 30

local image
local xs, ys, hs, vs = {}, {}, {}, {}

local function parseArguments(args)
    local numbers = {}
    for _, a in ipairs(args) do
        local n = tonumber(a)
        if n then numbers[#numbers + 1] = math.floor(n) end
    end
    if numbers[1] then count = numbers[1] end
    if numbers[2] then frames = numbers[2] end
end

function love.load(args)
    parseArguments(args)
    local data = love.image.newImageData(32, 32)
    data:mapPixel(function(x, y)
        if x < 3 or y < 3 or x >= 29 or y >= 29 then
            return 40 / 255, 90 / 255, 200 / 255, 1
        end
        return 120 / 255, 180 / 255, 1, 1
    end)
    image = love.graphics.newImage(data)
    love.math.setRandomSeed(0x5EED)
    for i = 1, count do
        xs[i] = love.math.random(0, 1248)
        ys[i] = love.math.random(0, 688)
        hs[i] = love.math.random() * 8 - 4
        vs[i] = love.math.random() * 8 - 4
    end
end

function love.update(dt)
    for i = 1, count do
        local x, y = xs[i], ys[i]
        if x < 0 or x > 1248 then hs[i] = -hs[i] end
        if y < 0 or y > 688 then vs[i] = -vs[i] end
        xs[i] = x + hs[i]
        ys[i] = y + vs[i]
    end
end

function love.draw()
    local draw = love.graphics.draw
    for i = 1, count do
        draw(image, xs[i], ys[i])
    end
end

function love.run()
    love.load(love.arg.parseGameArguments(arg))
    love.timer.step()
    local function frame()
        love.event.pump()
        for name, a, b, c, d, e, f in love.event.poll() do
            if name == "quit" then return false end
            love.handlers[name](a, b, c, d, e, f)
        end
        love.update(love.timer.step())
        love.graphics.origin()
        love.graphics.clear(32 / 255, 32 / 255, 32 / 255)
        love.draw()
        love.graphics.present()
        return true
    end
    return function()
        for _ = 1, warmUp do
            if not frame() then return 0 end
        end
        local start = love.timer.getTime()
        for _ = 1, frames do
            if not frame() then return 0 end
        end
        local mean = (love.timer.getTime() - start) / frames * 1e6
        print(string.format("instances=%d frames=%d", count, frames))
        print(string.format("mean_frame_us=%.1f", mean))
        io.stdout:flush()
        return 0
    end
end
