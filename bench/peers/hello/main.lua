-- LÖVE's hello world, the memory reference of the runner: draws a line of text every frame;
-- `love bench/peers/hello SECONDS` quits after that many seconds (default 10).
local seconds = 10
local start

function love.load(args)
    for _, a in ipairs(args) do
        if tonumber(a) then seconds = tonumber(a) end
    end
    start = love.timer.getTime()
end

function love.update()
    if love.timer.getTime() - start > seconds then love.event.quit() end
end

function love.draw()
    love.graphics.print("Hello World", 400, 300)
end
